// The compatibility view end to end: pictures in layouts other writers use,
// each converted by `pict` and held pixel for pixel against what it shows;
// pictures the module reads right are never rewritten, and pictures no
// convention fits reach the module as they are.
#include <gtest/gtest.h>
#include <jpeglib.h>

#include <functional>

#include "host_test_support.h"
#include "picture_builder.h"

namespace {

using build::Bytes;
using build::Picture;
using hosttest::pict;
using hosttest::PictRun;

// Pixel x, y of a test picture as 0xRRGGBB: a pattern no two neighbours share.
uint32_t patternColour(int x, int y) {
  const uint32_t v = static_cast<uint32_t>(x * 7 + y * 13);
  return (v * 37 & 0xFF) << 16 | (v * 11 & 0xFF) << 8 | (v * 3 & 0xFF);
}

// A grey palette of 256 entries: index i is grey i.
std::vector<build::Colour> greys() {
  std::vector<build::Colour> colours;
  for (uint16_t i = 0; i < 256; ++i) colours.emplace_back(i * 257, i * 257, i * 257);
  return colours;
}

uint8_t greyIndex(int x, int y) { return static_cast<uint8_t>(x * 5 + y * 3); }

// Rows, either PackBits behind counts of the given width, or unpacked.
enum class Store { Count1, Count2, Unpacked };

void putRow(Picture &p, const Bytes &row, Store store) {
  if (store == Store::Unpacked) {
    p.raw(row);
    return;
  }
  const Bytes packed = build::pack(row);
  if (store == Store::Count2) p.u16(static_cast<uint16_t>(packed.size()));
  else p.u8(static_cast<uint8_t>(packed.size()));
  p.raw(packed);
}

// An 8-bit grey picture `width` wide, rowBytes even, rows stored as told.
Bytes greyPicture(uint16_t width, uint16_t height, Store store, uint16_t opcode = 0x0098) {
  Picture p;
  build::PixMap map = build::palettePixMap(width, height, 8, greys());
  map.opcode = opcode;
  const uint16_t rowBytes = static_cast<uint16_t>((width + 1) & ~1);
  map.rowBytes = static_cast<uint16_t>(0x8000 | rowBytes);
  p.preamble().v2({0, 0, height, width}).pixMap(map);
  if (opcode == 0x0099) p.u16(10).rect({0, 0, height, width});  // a mask region
  for (int y = 0; y < height; ++y) {
    Bytes row(rowBytes, 0);
    for (int x = 0; x < width; ++x) row[static_cast<size_t>(x)] = greyIndex(x, y);
    putRow(p, row, store);
  }
  return p.evenPad().end().bytes;
}

// A 24-bit direct picture, frame `width` wide and pixel map `mapWidth`
// wide, rowBytes 4 x mapWidth, three planes per row.
Bytes directPicture(uint16_t width, uint16_t mapWidth, uint16_t height, Store store) {
  Picture p;
  build::PixMap map = build::directPixMap(mapWidth, height);
  map.rowBytes = static_cast<uint16_t>(0x8000 | 4 * mapWidth);
  map.packType = 4;
  map.srcRect = map.dstRect = {0, 0, height, width};
  p.preamble().v2({0, 0, height, width}).pixMap(map);
  for (int y = 0; y < height; ++y) {
    Bytes row(3u * mapWidth);
    for (int x = 0; x < mapWidth; ++x) {
      const uint32_t c = patternColour(x, y);
      row[static_cast<size_t>(x)] = static_cast<uint8_t>(c >> 16);
      row[static_cast<size_t>(mapWidth + x)] = static_cast<uint8_t>(c >> 8);
      row[static_cast<size_t>(2 * mapWidth + x)] = static_cast<uint8_t>(c);
    }
    putRow(p, row, store);
  }
  return p.evenPad().end().bytes;
}

// A 24-bit pixel map `width` x `height` drawn twice as large, filling the
// frame.
Bytes doubledPicture(uint16_t width, uint16_t height) {
  Picture p;
  build::PixMap map = build::directPixMap(width, height);
  map.rowBytes = static_cast<uint16_t>(0x8000 | 4 * width);
  map.packType = 4;
  map.dstRect = {0, 0, static_cast<uint16_t>(2 * height), static_cast<uint16_t>(2 * width)};
  p.preamble().v2(map.dstRect).pixMap(map);
  for (int y = 0; y < height; ++y) {
    Bytes row(3u * width);
    for (int x = 0; x < width; ++x) {
      const uint32_t c = patternColour(x, y);
      row[static_cast<size_t>(x)] = static_cast<uint8_t>(c >> 16);
      row[static_cast<size_t>(width + x)] = static_cast<uint8_t>(c >> 8);
      row[static_cast<size_t>(2 * width + x)] = static_cast<uint8_t>(c);
    }
    putRow(p, row, Store::Count1);
  }
  return p.evenPad().end().bytes;
}

// A 16-bit direct picture: 5 bits a component, rows PackBits over words.
Bytes sixteenBitPicture(uint16_t width, uint16_t height) {
  Picture p;
  build::PixMap map = build::directPixMap(width, height);
  map.rowBytes = static_cast<uint16_t>(0x8000 | 2 * width);
  map.packType = 3;
  map.pixelSize = 16;
  map.cmpCount = 3;
  map.cmpSize = 5;
  p.preamble().v2({0, 0, height, width}).pixMap(map);
  for (int y = 0; y < height; ++y) {
    // Word literals of up to 128 words.
    Bytes packed;
    for (int x = 0; x < width; x += 128) {
      const int n = std::min(128, width - x);
      packed.push_back(static_cast<uint8_t>(n - 1));
      for (int k = x; k < x + n; ++k) {
        const uint32_t c = patternColour(k, y);
        const unsigned v = (c >> 19 & 31) << 10 | (c >> 11 & 31) << 5 | (c >> 3 & 31);
        packed.push_back(static_cast<uint8_t>(v >> 8));
        packed.push_back(static_cast<uint8_t>(v));
      }
    }
    p.u8(static_cast<uint8_t>(packed.size())).raw(packed);
  }
  return p.evenPad().end().bytes;
}

bool bitmapBlack(int x, int y) { return (x / 3 + y) % 2 == 0; }

// A version-1 picture: one-byte opcodes, a bitmap record (rowBytes without
// the pixel-map flag), rows packed from 8 bytes on, unpacked below.
Bytes version1Bitmap(uint16_t width, uint16_t height, uint8_t opcode) {
  const uint16_t rowBytes = static_cast<uint16_t>((width + 15) / 16 * 2);
  Picture p;
  p.preamble().v1({0, 0, height, width});
  p.u8(0xA0).u16(0x0082);  // a short comment, to show opcodes are bytes
  p.u8(opcode).u16(rowBytes).rect({0, 0, height, width});
  p.rect({0, 0, height, width}).rect({0, 0, height, width}).u16(0);
  for (int y = 0; y < height; ++y) {
    Bytes row(rowBytes, 0);
    for (int x = 0; x < width; ++x)
      if (bitmapBlack(x, y)) row[static_cast<size_t>(x / 8)] |= static_cast<uint8_t>(0x80 >> (x % 8));
    putRow(p, row, opcode == 0x90 || rowBytes < 8 ? Store::Unpacked : Store::Count1);
  }
  return p.u8(0xFF).bytes;
}

// A version-2 picture holding a QuickTime JPEG image of `width` x `height`
// in two flat halves, red on the left and blue on the right.
Bytes quickTimeJpeg(uint16_t width, uint16_t height) {
  jpeg_compress_struct info{};
  jpeg_error_mgr error{};
  info.err = jpeg_std_error(&error);
  jpeg_create_compress(&info);
  unsigned char *data = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &data, &size);
  info.image_width = width;
  info.image_height = height;
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 100, TRUE);
  jpeg_start_compress(&info, TRUE);
  Bytes line(3u * width);
  for (int x = 0; x < width; ++x) {
    line[3u * static_cast<size_t>(x)] = x < width / 2 ? 255 : 0;
    line[3u * static_cast<size_t>(x) + 2] = x < width / 2 ? 0 : 255;
  }
  while (info.next_scanline < height) {
    JSAMPROW rows[1] = {line.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  const Bytes jpeg(data, data + size);
  jpeg_destroy_compress(&info);
  std::free(data);

  Picture description;
  description.u32(86).raw({'j', 'p', 'e', 'g'}).zeros(4 + 2 + 2 + 2 + 2 + 4 + 4 + 4);
  description.u16(width).u16(height).u32(0x00480000).u32(0x00480000);
  description.u32(static_cast<uint32_t>(jpeg.size())).u16(1).zeros(32).u16(24).u16(0xFFFF);
  Picture body;
  body.u16(0).zeros(36).u32(0).rect({0, 0, 0, 0}).u16(0).rect({0, 0, height, width}).u32(0).u32(0);
  body.raw(description.bytes).raw(jpeg);
  Picture p;
  p.preamble().v2({0, 0, height, width}).op(0x8200).u32(static_cast<uint32_t>(body.size())).raw(body.bytes);
  return p.evenPad().end().bytes;
}

struct Case {
  const char *name;
  std::function<Bytes()> picture;
  const char *note;  // a part of the note, or nullptr for no rewrite
  std::function<uint32_t(int, int)> colour;
  int width, height;
};

uint32_t grey(int x, int y) {
  const uint32_t v = greyIndex(x, y);
  return v << 16 | v << 8 | v;
}

TEST(CompatibilityView, RowsOfOtherConventionsReadRight) {
  hosttest::ScratchFolder dir;
  auto bitmap = [](int x, int y) { return bitmapBlack(x, y) ? 0x000000u : 0xFFFFFFu; };
  auto five = [](int x, int y) { return patternColour(x, y) & 0xF8F8F8u; };
  const Case cases[] = {
      // Two-byte counts for rows of 201 to 250 bytes (GraphicsMagick, netpbm).
      {"8-bit, 220 wide, two-byte counts", [] { return greyPicture(220, 3, Store::Count2); },
       "two-byte row counts", grey, 220, 3},
      // Two-byte counts by rowBytes > 250 (the published rule): 24-bit 63 to 83.
      {"24-bit, 70 wide, two-byte counts", [] { return directPicture(70, 70, 3, Store::Count2); },
       "two-byte row counts", patternColour, 70, 3},
      {"8-bit, 5 wide, unpacked", [] { return greyPicture(5, 4, Store::Unpacked); }, "unpacked rows", grey, 5, 4},
      {"BitsRect", [] { return greyPicture(20, 3, Store::Unpacked, 0x0090); }, "unpacked rows", grey, 20, 3},
      {"PackBitsRgn", [] { return greyPicture(20, 3, Store::Count1, 0x0099); }, "mask region dropped", grey, 20, 3},
      {"version 1, packed bitmap", [] { return version1Bitmap(70, 5, 0x98); }, "version-1 picture", bitmap, 70, 5},
      {"version 1, short bitmap rows", [] { return version1Bitmap(30, 5, 0x98); }, "bitmap", bitmap, 30, 5},
      {"version 1, BitsRect", [] { return version1Bitmap(70, 5, 0x90); }, "unpacked rows", bitmap, 70, 5},
      {"16-bit pixels", [] { return sixteenBitPicture(100, 3); }, "16-bit pixels", five, 100, 3},
      {"24-bit map wider than the frame", [] { return directPicture(40, 45, 3, Store::Count1); },
       "wider than the frame", patternColour, 40, 3},
      {"24-bit map drawn twice as large", [] { return doubledPicture(10, 3); }, "scaled pixel maps",
       [](int x, int y) { return patternColour(x / 2, y / 2); }, 20, 6},
      // The module's own rule, where the others differ: never rewritten.
      {"8-bit, 220 wide, one-byte counts", [] { return greyPicture(220, 3, Store::Count1); }, nullptr, grey, 220, 3},
      {"24-bit, 70 wide, one-byte counts", [] { return directPicture(70, 70, 3, Store::Count1); }, nullptr,
       patternColour, 70, 3},
      {"8-bit, 300 wide", [] { return greyPicture(300, 2, Store::Count2); }, nullptr, grey, 300, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    hosttest::writeFile(dir / "in.pict", c.picture());
    PictRun run = pict({"convert", dir / "in.pict", dir / "out.png"});
    ASSERT_EQ(run.status, 0) << run.err;
    if (c.note) {
      EXPECT_NE(run.err.find("note: read through a copy rewritten"), std::string::npos) << run.err;
      EXPECT_NE(run.err.find(c.note), std::string::npos) << run.err;
      EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one note line: " << run.err;
    } else {
      EXPECT_EQ(run.err, "");
    }
    const hosttest::Image image = hosttest::readImage(dir / "out.png");
    ASSERT_EQ(image.width, c.width);
    ASSERT_EQ(image.height, c.height);
    int wrong = 0;
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x)
        if (image.colour(x, y) >> 8 != c.colour(x, y) && wrong++ == 0)
          ADD_FAILURE() << "pixel " << x << ", " << y << ": " << std::hex << (image.colour(x, y) >> 8)
                        << " for " << c.colour(x, y);
  }
}

TEST(CompatibilityView, QuickTimeJpegIsDecodedByTheHost) {
  hosttest::ScratchFolder dir;
  hosttest::writeFile(dir / "in.pict", quickTimeJpeg(32, 16));
  PictRun run = pict({"convert", dir / "in.pict", dir / "out.png"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("QuickTime JPEG"), std::string::npos) << run.err;
  const hosttest::Image image = hosttest::readImage(dir / "out.png");
  ASSERT_EQ(image.width, 32);
  ASSERT_EQ(image.height, 16);
  auto near = [](uint32_t a, uint32_t b) {
    for (int shift = 8; shift < 32; shift += 8)
      if (std::abs(static_cast<int>(a >> shift & 0xFF) - static_cast<int>(b >> shift & 0xFF)) > 8) return false;
    return true;
  };
  EXPECT_PRED2(near, image.colour(2, 8), 0xFF0000FFu);
  EXPECT_PRED2(near, image.colour(29, 8), 0x0000FFFFu);
}

// Pictures the view leaves alone: the module's own outcome stands.
TEST(CompatibilityView, PicturesNoConventionFitsReachTheModuleAsTheyAre) {
  hosttest::ScratchFolder dir;
  // Counts that land nowhere: rows cut short in the middle of the file.
  Bytes broken = greyPicture(220, 6, Store::Count2);
  broken.resize(broken.size() - 1300);
  // Drawing only: a rectangle.
  Picture drawing;
  drawing.preamble().v2({0, 0, 10, 10}).op(0x0030).rect({1, 1, 5, 5}).end();
  // A JPEG whose description names another codec.
  Bytes other = quickTimeJpeg(16, 8);
  const uint8_t jpegName[] = {'j', 'p', 'e', 'g'};
  auto at = std::search(other.begin(), other.end(), std::begin(jpegName), std::end(jpegName));
  ASSERT_NE(at, other.end());
  *at = 'r';
  // Rows that fit nothing, with the file long enough for the module to read
  // them all: one row's count is off by one.
  Bytes garbled = greyPicture(220, 6, Store::Count2);
  const size_t firstCount = greyPicture(220, 0, Store::Count2).size() - 2;  // the header, without the end
  garbled[firstCount + 1] = static_cast<uint8_t>(garbled[firstCount + 1] + 1);
  const struct {
    const char *name;
    Bytes picture;
    int status;
    const char *message;
    bool warned;  // the module would read rows that are not the picture's
  } cases[] = {
      {"rows cut short", broken, 5, "damaged picture", true},
      {"a count off by one", garbled, 0, "", true},
      {"drawing only", drawing.bytes, 6, "only drawing commands", false},
      {"QuickTime, not JPEG", other, 6, "QuickTime-compressed", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    hosttest::writeFile(dir / "in.pict", c.picture);
    PictRun run = pict({"convert", dir / "in.pict", dir / "out.png"});
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.err.find("note: read through a copy"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("fits no convention known here") != std::string::npos, c.warned) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
}

}  // namespace
