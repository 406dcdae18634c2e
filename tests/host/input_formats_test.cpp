// Input kinds through the program: run-length compressed BMP (RLE8, RLE4,
// with runs, literal pixels, moves, rows cut at the edge and a cut file),
// and 16-bit PNG samples rounded to 8 bits as 16-bit PNM samples are.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>

#include "host_test_support.h"

using namespace hosttest;

namespace {

void put32(Bytes &b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put16(Bytes &b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}

const uint32_t PALETTE[] = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0x00FFFF};

Bytes rleBmp(int32_t width, int32_t height, int bits, const Bytes &runs) {
  const uint32_t colours = 1u << bits, offset = 14 + 40 + 4 * colours;
  Bytes b = {'B', 'M'};
  put32(b, offset + static_cast<uint32_t>(runs.size()));
  put32(b, 0);
  put32(b, offset);
  put32(b, 40);
  put32(b, static_cast<uint32_t>(width));
  put32(b, static_cast<uint32_t>(height));
  put16(b, 1);
  put16(b, static_cast<uint32_t>(bits));
  put32(b, bits == 8 ? 1 : 2);
  put32(b, static_cast<uint32_t>(runs.size()));
  for (int i = 0; i < 4; ++i) put32(b, 0);
  for (uint32_t i = 0; i < colours; ++i) put32(b, i < 6 ? PALETTE[i] : 0x808080);
  b.insert(b.end(), runs.begin(), runs.end());
  return b;
}

void expectIndices(const Image &image, const std::vector<std::vector<int>> &rows) {
  ASSERT_EQ(image.height, static_cast<int32_t>(rows.size()));
  for (size_t y = 0; y < rows.size(); ++y)
    for (size_t x = 0; x < rows[y].size(); ++x)
      EXPECT_EQ(image.colour(static_cast<int32_t>(x), static_cast<int32_t>(y)),
                PALETTE[rows[y][x]] << 8 | 0xFFu)
          << "pixel " << x << "," << y;
}

TEST(BmpRunLength, DecodesRunsLiteralsMovesAndClippedRows) {
  ScratchFolder dir;
  // Bottom row first. RLE8, 5 x 3: a run and three literals (padded); a
  // move right then a run; three literals and a run past the right edge.
  writeFile(dir / "rle8.bmp", rleBmp(5, 3, 8,
                                     {2, 1, 0, 3, 2, 3, 1, 0, 0, 0,  //
                                      0, 2, 2, 0, 2, 3, 0, 0,        //
                                      0, 3, 1, 2, 1, 0, 5, 2, 0, 1}));
  ASSERT_EQ(pict({"convert", dir / "rle8.bmp", dir / "rle8.ppm"}).status, 0);
  expectIndices(readImage(dir / "rle8.ppm"), {{1, 2, 1, 2, 2}, {0, 0, 3, 3, 0}, {1, 1, 2, 3, 1}});

  // RLE4, 4 x 4: a run of alternating nibbles, then a move up two rows and
  // right one, and three literal nibbles; rows no run reaches stay index 0.
  writeFile(dir / "rle4.bmp", rleBmp(4, 4, 4, {4, 0x12, 0, 0, 0, 2, 1, 2, 0, 3, 0x34, 0x50, 0, 1}));
  ASSERT_EQ(pict({"convert", dir / "rle4.bmp", dir / "rle4.ppm"}).status, 0);
  expectIndices(readImage(dir / "rle4.ppm"), {{0, 3, 4, 5}, {0, 0, 0, 0}, {0, 0, 0, 0}, {1, 2, 1, 2}});
}

TEST(BmpRunLength, RefusesCutAndMismatchedData) {
  ScratchFolder dir;
  writeFile(dir / "cut.bmp", rleBmp(5, 3, 8, {3, 1, 0, 0, 2}));
  PictRun run = pict({"convert", dir / "cut.bmp", dir / "out.ppm"});
  EXPECT_EQ(run.status, 5);
  EXPECT_NE(run.err.find("damaged BMP: file ends inside the pixel data"), std::string::npos) << run.err;
  Bytes mismatched = rleBmp(4, 2, 4, {0, 1});
  mismatched[30] = 1;  // RLE8 on a 4-bit image
  writeFile(dir / "bad.bmp", mismatched);
  EXPECT_EQ(pict({"convert", dir / "bad.bmp", dir / "out.ppm"}).status, 5);
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"bad.bmp", "cut.bmp"}));
}

// Samples whose high byte alone would be one less than the rounded value.
TEST(SixteenBitPng, SamplesAreRoundedLikePnm) {
  ScratchFolder dir;
  const uint16_t samples[] = {0x12FF, 0x0080, 0xFF7F, 0x7FFF, 0xFFFF, 0x0000};
  const std::string path = dir / "grey16.png";
  std::FILE *file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, file);
  png_set_IHDR(png, info, 6, 1, 16, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  uint8_t row[12];
  for (size_t i = 0; i < 6; ++i) {
    row[2 * i] = static_cast<uint8_t>(samples[i] >> 8);
    row[2 * i + 1] = static_cast<uint8_t>(samples[i]);
  }
  png_write_row(png, row);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  std::fclose(file);

  Bytes pgmBytes;
  for (char c : std::string("P5\n6 1\n65535\n")) pgmBytes.push_back(static_cast<uint8_t>(c));
  for (uint8_t b : row) pgmBytes.push_back(b);
  writeFile(dir / "grey16.pgm", pgmBytes);

  ASSERT_EQ(pict({"convert", path, dir / "from-png.ppm"}).status, 0);
  ASSERT_EQ(pict({"convert", dir / "grey16.pgm", dir / "from-pnm.ppm"}).status, 0);
  const Image fromPng = readImage(dir / "from-png.ppm"), fromPnm = readImage(dir / "from-pnm.ppm");
  for (int32_t x = 0; x < 6; ++x) {
    const uint32_t rounded = (samples[x] * 255u + 32767u) / 65535u;
    EXPECT_EQ(fromPng.colour(x, 0), rounded * 0x01010100u | 0xFFu) << x;
    EXPECT_EQ(fromPnm.colour(x, 0), fromPng.colour(x, 0)) << x;
  }
}

}  // namespace
