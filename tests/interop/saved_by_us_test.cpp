// Pictures saved by the module, read by GraphicsMagick: fltSave through the
// fake kernel, the bytes handed to `gm convert pict:FILE ppm:-`, and every
// pixel of gm's image held against what was saved (palette index -> colour,
// blue-green-red triplets -> colour).
#include <gtest/gtest.h>

#include <random>

#include "fake_kernel.h"
#include "peers.h"
#include "save_host.h"

namespace {

using fake::kernel;
using interop::Image;
using interop::Rgb;

// Rows of palette indices below `colours` in getRow's layout (pixels most
// significant bits first), or one index everywhere when `flat`.
std::vector<savehost::Bytes> indexRows(int depth, int width, int height, int colours, bool flat,
                                       unsigned seed) {
  std::mt19937 random(seed);
  std::vector<savehost::Bytes> rows(static_cast<size_t>(height),
                                    savehost::Bytes(build::rowLength(depth, width), 0));
  int flatIndex = static_cast<int>(random() % colours);
  for (auto &row : rows)
    for (int x = 0; x < width; ++x) {
      int index = flat ? flatIndex : static_cast<int>(random() % colours);
      int perByte = 8 / depth;
      row[x / perByte] |= static_cast<uint8_t>(index << (8 - depth * (x % perByte + 1)));
    }
  return rows;
}

// What the saved picture shows.
Image expectedImage(const savehost::Host &host) {
  Image image;
  image.width = host.work.width;
  image.height = host.work.height;
  image.pixels.resize(static_cast<size_t>(image.width) * image.height);
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      const savehost::Bytes &row = host.rows[y];
      if (host.depth == 24) {
        image.at(x, y) = {row[3 * x + 2], row[3 * x + 1], row[3 * x]};
      } else {
        int perByte = 8 / host.depth;
        int index = (row[x / perByte] >> (8 - host.depth * (x % perByte + 1))) & ((1 << host.depth) - 1);
        const RGBQUAD &c = host.work.bitmapInfo.bmiColors[index];
        image.at(x, y) = {c.rgbRed, c.rgbGreen, c.rgbBlue};
      }
    }
  return image;
}

class SavedByUs : public fake::KernelTest {
 protected:
  void SetUp() override {
    fake::KernelTest::SetUp();
    if (!interop::havePeer("gm")) GTEST_SKIP() << "GraphicsMagick (gm) is not installed";
  }

  // Saves a picture of that kind and has gm decode it: "same" when gm shows
  // every pixel as saved, else what went wrong.
  std::string savedAndDecoded(int depth, int width, int height, int colours, bool flat) {
    kernel().reset();
    savehost::Host host = savehost::makeHost(depth, width, height, colours, flat);
    unsigned seed = static_cast<unsigned>(width * 31 + depth);
    host.rows = depth == 24 ? savehost::makeRows(24, width, height, flat, seed)
                            : indexRows(depth, width, height, colours, flat, seed);
    EXPECT_EQ(savehost::save(host), FLT_OK);
    fake::KernelTest::expectBalanced();
    interop::writeFile(scratch_.path("saved.pict"), kernel().file(savehost::FILE_NAME));
    interop::Run decoded = interop::run(
        "gm convert pict:" + scratch_.path("saved.pict") + " -depth 8 ppm:-", scratch_);
    if (!decoded.ok()) return "gm failed: " + decoded.err;
    Image image;
    std::string why;
    if (!interop::parsePnm(decoded.out, image, why)) return "gm's output: " + why;
    return interop::difference(expectedImage(host), image);
  }

  interop::TempDir scratch_;
};

struct Case {
  int depth, width, height, colours;
};

std::string describe(const Case &c, bool flat) {
  return std::to_string(c.depth) + " bits, " + std::to_string(c.width) + "x" +
         std::to_string(c.height) + ", " + std::to_string(c.colours) + " colours, " +
         (flat ? "flat" : "random");
}

// Rows of 8 to 200 bytes and from 251 on: there gm and the module agree on
// how rows are stored.
TEST_F(SavedByUs, GraphicsMagickReadsEveryPixelAsSaved) {
  const Case cases[] = {
      {1, 57, 3, 2}, {1, 64, 4, 2}, {1, 203, 5, 2}, {1, 1600, 3, 2}, {1, 2001, 3, 2},
      {1, 4003, 2, 2},
      {4, 15, 3, 16}, {4, 37, 6, 16}, {4, 77, 5, 2}, {4, 400, 3, 16}, {4, 501, 3, 16},
      {8, 8, 3, 256}, {8, 99, 6, 2}, {8, 200, 4, 256}, {8, 251, 4, 256}, {8, 333, 3, 16},
      {8, 1001, 3, 256},
      {24, 3, 3, 0}, {24, 5, 4, 0}, {24, 62, 5, 0}, {24, 66, 5, 0}, {24, 84, 5, 0},
      {24, 101, 4, 0}, {24, 1400, 2, 0},
  };
  for (const Case &c : cases)
    for (bool flat : {false, true})
      EXPECT_EQ(savedAndDecoded(c.depth, c.width, c.height, c.colours, flat), "same")
          << describe(c, flat);
}

// Known disagreements, kept so that a change on either side shows. Our rows
// are packed whatever their length and carry a one-byte count up to 250
// bytes (3 × w at 24 bits, not rowBytes 4 × w); gm 1.3.40 reads rows
// shorter than 8 bytes as stored unpacked, and expects two-byte counts from
// 201 bytes on (at 24 bits from 3 × w = 201, so widths 63-66 still agree).
TEST_F(SavedByUs, GraphicsMagickReadsShortRowsUnpacked) {
  const Case cases[] = {
      {1, 1, 3, 2}, {1, 56, 3, 2}, {4, 1, 3, 16}, {4, 14, 3, 16},
      {8, 1, 3, 256}, {8, 7, 3, 256}, {24, 1, 3, 0}, {24, 2, 3, 0},
  };
  for (const Case &c : cases)
    EXPECT_NE(savedAndDecoded(c.depth, c.width, c.height, c.colours, false), "same")
        << describe(c, false) << ": gm now reads packed rows shorter than 8 bytes";
}

TEST_F(SavedByUs, GraphicsMagickExpectsTwoByteCountsFrom201Bytes) {
  const Case cases[] = {
      {1, 1601, 3, 2}, {1, 2000, 3, 2}, {4, 401, 3, 16}, {4, 500, 3, 16},
      {8, 201, 3, 256}, {8, 250, 3, 256}, {24, 67, 3, 0}, {24, 70, 3, 0}, {24, 83, 3, 0},
  };
  for (const Case &c : cases)
    EXPECT_NE(savedAndDecoded(c.depth, c.width, c.height, c.colours, false), "same")
        << describe(c, false) << ": gm now reads one-byte counts of rows up to 250 bytes";
}

}  // namespace
