// The pixel-map header after the scanner's stop: what is read and what is
// passed over, the colour table as a palette, the band's row count, short
// files, and the palette as stored into a host bitmap.
#include <gtest/gtest.h>

#include <cstring>

#include "fake_kernel.h"
#include "picture_builder.h"
#include "read/pixmap_header.h"

namespace {

using build::Bytes;
using build::Colour;
using fake::kernel;
using fake::Op;

// Offset of planeBytes from the opcode word, where the scanner leaves the file.
size_t planeBytesOffset(const build::PixMap &map) { return map.opcode == 0x009A ? 40 : 36; }

struct Outcome {
  int32_t result = 0;
  int32_t bandRows = -12345;
  int32_t position = 0;  // relative to planeBytes
  std::vector<fake::Call> calls;
};

class PixMapHeader : public fake::KernelTest {
 protected:
  // Runs readPixMapHeader on the pixel map (and `after` it), starting at
  // planeBytes; the file is cut to `cut` bytes from there when given.
  Outcome read(const build::PixMap &map, int32_t fileDepth, bool keep, pict::Palette &palette,
               size_t cut = SIZE_MAX, const Bytes &after = Bytes(64, 0xEE)) {
    build::Picture p;
    p.pixMap(map).raw(after);
    size_t start = planeBytesOffset(map);
    if (cut != SIZE_MAX) p.bytes.resize(start + cut);
    kernel().putFile("p.pict", p.bytes);
    int32_t file = kernel().openForReading("p.pict");
    kernelSeek(file, static_cast<int32_t>(start), KERNEL_SEEK_SET);
    kernel().log.clear();
    Outcome out;
    out.result = pict::readPixMapHeader(file, fileDepth, keep, palette, out.bandRows);
    out.calls = kernel().log;
    out.position = kernelSeek(file, 0, KERNEL_SEEK_CUR) - static_cast<int32_t>(start);
    closeHostFile(file);
    return out;
  }
};

std::vector<Colour> greys(size_t n) {
  std::vector<Colour> colours;
  for (size_t i = 0; i < n; ++i) {
    auto c = static_cast<uint16_t>((i & 0xFF) * 0x0101);
    colours.push_back({c, c, c, std::nullopt});
  }
  return colours;
}

// "read 4", "seek 16" ... for a compact comparison of what the kernel saw.
std::vector<std::string> steps(const std::vector<fake::Call> &calls) {
  std::vector<std::string> out;
  for (const fake::Call &c : calls) {
    if (c.op == Op::Read) out.push_back("read " + std::to_string(c.a));
    if (c.op == Op::Seek) out.push_back("seek " + std::to_string(c.a) + "/" + std::to_string(c.b));
  }
  return out;
}

std::vector<std::string> paletteSteps(size_t entriesRead, int32_t skipped) {
  std::vector<std::string> out{"seek 16/1", "read 4"};
  for (size_t i = 0; i < entriesRead; ++i) out.push_back("read 8");
  if (skipped) out.push_back("seek " + std::to_string(skipped) + "/1");
  for (const char *s : {"read 2", "seek 2/1", "read 2", "seek 12/1"}) out.push_back(s);
  return out;
}

TEST_F(PixMapHeader, PaletteTableIsReadEntryByEntry) {
  std::vector<Colour> colours = {{0xFFFF, 0x80FF, 0x00FF, 7},
                                 {0x1234, 0x5678, 0x9ABC, 7},  // repeated value field
                                 {0x0000, 0xFFFF, 0x0100, 0}};
  auto map = build::palettePixMap(3, 5, 8, colours);
  map.srcRect = {10, 0, 15, 3};
  pict::Palette palette;
  Outcome out = read(map, 8, true, palette);
  ASSERT_EQ(out.result, FLT_OK);
  EXPECT_EQ(out.bandRows, 5);
  EXPECT_EQ(out.position, 38 + 8 * 3) << "file at the first packed row";
  EXPECT_EQ(steps(out.calls), paletteSteps(3, 0));
  ASSERT_EQ(palette.count, 3);
  const pict::PaletteEntry expected[] = {{0xFF, 0x80, 0x00}, {0x12, 0x56, 0x9A}, {0x00, 0xFF, 0x01}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(palette.entries[i].red, expected[i].red) << i;
    EXPECT_EQ(palette.entries[i].green, expected[i].green) << i;
    EXPECT_EQ(palette.entries[i].blue, expected[i].blue) << i;
  }
}

TEST_F(PixMapHeader, TableSizes) {
  struct Case {
    size_t entries;
    int32_t count, read;
    int32_t skipped;
  };
  // Above 256 entries the first 256 are kept and the rest passed over.
  const Case cases[] = {{1, 1, 1, 0}, {2, 2, 2, 0},     {256, 256, 256, 0},
                        {257, 256, 256, 8}, {300, 256, 256, 8 * 44}, {65536, 256, 256, 8 * 65280}};
  for (const Case &c : cases) {
    kernel().reset();
    auto map = build::palettePixMap(4, 2, 8, greys(c.entries));
    map.ctSize = static_cast<uint16_t>(c.entries - 1);
    pict::Palette palette;
    Outcome out = read(map, 8, true, palette);
    ASSERT_EQ(out.result, FLT_OK) << c.entries;
    EXPECT_EQ(palette.count, c.count) << c.entries;
    EXPECT_EQ(steps(out.calls), paletteSteps(static_cast<size_t>(c.read), c.skipped)) << c.entries;
    EXPECT_EQ(out.position, static_cast<int32_t>(38 + 8 * c.entries)) << c.entries;
    EXPECT_EQ(out.bandRows, 2);
    EXPECT_EQ(palette.entries[c.count - 1].red, ((c.count - 1) & 0xFF)) << c.entries;
  }
}

TEST_F(PixMapHeader, LaterBandPassesOverItsTableAndKeepsThePalette) {
  for (size_t entries : {1u, 16u, 256u, 1000u}) {
    kernel().reset();
    auto map = build::palettePixMap(4, 7, 4, greys(entries));
    pict::Palette palette;
    palette.count = 2;
    palette.entries[0] = {1, 2, 3};
    Outcome out = read(map, 4, false, palette);
    ASSERT_EQ(out.result, FLT_OK);
    EXPECT_EQ(out.bandRows, 7);
    EXPECT_EQ(steps(out.calls), paletteSteps(0, static_cast<int32_t>(8 * entries))) << entries;
    EXPECT_EQ(out.position, static_cast<int32_t>(38 + 8 * entries));
    EXPECT_EQ(palette.count, 2);
    EXPECT_EQ(palette.entries[0].blue, 3);
  }
}

TEST_F(PixMapHeader, DirectPixMapHasNoTable) {
  // The file depth decides, not the opcode: a 0x0098 map read at depth 16
  // is taken as direct, and a 0x009A map read at depth 8 as a palette map.
  auto direct = build::directPixMap(5, 9);
  pict::Palette palette;
  palette.count = 77;
  for (int32_t depth : {16, 24, 32}) {
    kernel().reset();
    palette.count = 77;
    Outcome out = read(direct, depth, true, palette);
    ASSERT_EQ(out.result, FLT_OK);
    EXPECT_EQ(out.bandRows, 9);
    EXPECT_EQ(palette.count, 0);
    EXPECT_EQ(out.position, 30);
    EXPECT_EQ(steps(out.calls),
              (std::vector<std::string>{"seek 12/1", "read 2", "seek 2/1", "read 2", "seek 12/1"}));
  }
}

TEST_F(PixMapHeader, BandRowsIsSignedDifference) {
  struct Case {
    build::Rect src;
    int32_t rows;
  };
  const Case cases[] = {{{0, 0, 480, 640}, 480},  {{100, 0, 100, 10}, 0},
                        {{200, 0, 100, 10}, -100}, {{0, 0, 0xFFFF, 1}, 65535},
                        {{0xFFFF, 0, 0, 1}, -65535}};
  for (const Case &c : cases) {
    auto map = build::directPixMap(1, 1);
    map.srcRect = c.src;
    pict::Palette palette;
    Outcome out = read(map, 32, true, palette);
    EXPECT_EQ(out.bandRows, c.rows) << c.src.top << ".." << c.src.bottom;
  }
}

TEST_F(PixMapHeader, FileEndingInsideTheHeaderIsAFormatError) {
  auto map = build::palettePixMap(4, 2, 8, greys(3));
  const size_t table = 20, rect = 20 + 24;  // offsets from planeBytes
  struct Case {
    const char *name;
    bool keep;
    size_t cut;
  };
  const Case cases[] = {
      {"in ctSize", true, 19},
      {"in ctSize, later band", false, 19},
      {"in the first entry", true, table + 7},
      {"in the last entry", true, table + 23},
      {"before srcRect top", true, rect},
      {"in srcRect top", true, rect + 1},
      {"in srcRect top, later band", false, rect + 1},
      {"in srcRect bottom", true, rect + 5},
  };
  for (const Case &c : cases) {
    kernel().reset();
    pict::Palette palette;
    Outcome out = read(map, 8, c.keep, palette, c.cut, {});
    EXPECT_EQ(out.result, FLT_ERR_FORMAT) << c.name;
    EXPECT_EQ(palette.count, 0) << c.name;
    EXPECT_EQ(out.bandRows, -12345) << c.name;
  }
  // A file that ends right after `mode` is complete.
  pict::Palette palette;
  EXPECT_EQ(read(map, 8, true, palette, rect + 18, {}).result, FLT_OK);

  auto direct = build::directPixMap(2, 2);
  for (size_t cut : {size_t{0}, size_t{13}, size_t{17}}) {
    EXPECT_EQ(read(direct, 24, true, palette, cut, {}).result, FLT_ERR_FORMAT) << cut;
  }
}

TEST_F(PixMapHeader, StorePaletteWritesEntriesThenTellsTheKernel) {
  BitmapDescriptor bitmap;
  std::memset(&bitmap, 0x5A, sizeof bitmap);
  bitmap.flags = FLT_BITMAP_READY | 0x40;
  pict::Palette palette;
  palette.count = 2;
  palette.entries[0] = {0x10, 0x20, 0x30};
  palette.entries[1] = {0xFF, 0x00, 0x80};

  pict::storePalette(&bitmap, palette);

  EXPECT_EQ(bitmap.flags, FLT_BITMAP_READY | 0x40 | FLT_BITMAP_PALETTE);
  EXPECT_EQ(bitmap.colorsUsed, 2);
  const RGBQUAD *c = bitmap.bitmapInfo.bmiColors;
  EXPECT_EQ(c[0].rgbRed, 0x10);
  EXPECT_EQ(c[0].rgbGreen, 0x20);
  EXPECT_EQ(c[0].rgbBlue, 0x30);
  EXPECT_EQ(c[1].rgbRed, 0xFF);
  EXPECT_EQ(c[1].rgbGreen, 0x00);
  EXPECT_EQ(c[1].rgbBlue, 0x80);
  EXPECT_EQ(c[0].rgbReserved, 0x5A) << "rgbReserved is the host's";
  EXPECT_EQ(c[2].rgbRed, 0x5A) << "entries beyond the palette are the host's";
  EXPECT_EQ(bitmap.bitmapInfo.bmiHeader.biClrUsed, 0x5A5A5A5Au);
  auto notices = kernel().calls(Op::PaletteNotice);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].a, 2) << "colorsUsed stored before the notice";
  EXPECT_EQ(notices[0].b, FLT_BITMAP_READY | 0x40 | FLT_BITMAP_PALETTE);
}

TEST_F(PixMapHeader, StorePaletteOfAFullTable) {
  auto map = build::palettePixMap(4, 2, 8, greys(300));
  pict::Palette palette;
  ASSERT_EQ(read(map, 8, true, palette).result, FLT_OK);
  BitmapDescriptor bitmap{};
  pict::storePalette(&bitmap, palette);
  EXPECT_EQ(bitmap.colorsUsed, 256);
  EXPECT_EQ(bitmap.bitmapInfo.bmiColors[255].rgbBlue, 255);
  EXPECT_EQ(bitmap.bitmapInfo.bmiColors[1].rgbGreen, 1);
}

}  // namespace
