// Pictures written by other programs, loaded by the module: anymap images
// made here are converted by `gm convert ppm:FILE pict:OUT` and by netpbm's
// `ppmtopict`, then OUT goes through fltInfo and fltLoad on the fake kernel
// and every pixel delivered is held against the source image.
//
// What the peers write (GraphicsMagick 1.3.40, netpbm 11), as found here:
//   gm, colour source or small grey one   0x009A, 32-bit pixels stored as 3
//                                         planes: 24 bits to the module
//   gm -matte                             0x009A, 4 planes (alpha first): 32
//   gm, grey, bilevel or -type Palette    0x0098, 8 bits, 1 to 256 colours
//   ppmtopict                             0x0098, 8 bits; refuses images
//                                         under 8 pixels wide or of more
//                                         than 256 colours
// Neither writes 1- or 4-bit pictures. Both pack every row, short ones too,
// and put a two-byte count before rows of more than 200 bytes (ppmtopict:
// 201); the module takes one-byte counts up to 250 bytes.
#include <gtest/gtest.h>

#include <random>

#include "fake_kernel.h"
#include "peers.h"

namespace {

using interop::Image;
using interop::Rgb;

enum class Content { Random, Colours16, Grey, Bilevel, Flat };

Image makeImage(Content content, int width, int height, unsigned seed) {
  std::mt19937 random(seed);
  Image image;
  image.width = width;
  image.height = height;
  image.pixels.resize(static_cast<size_t>(width) * height);
  std::vector<Rgb> palette(16);
  for (Rgb &c : palette)
    c = {static_cast<uint8_t>(random()), static_cast<uint8_t>(random()), static_cast<uint8_t>(random())};
  Rgb flat = palette[0];
  for (Rgb &p : image.pixels) {
    uint8_t v = static_cast<uint8_t>(random());
    switch (content) {
      case Content::Random:
        p = {v, static_cast<uint8_t>(random()), static_cast<uint8_t>(random())};
        break;
      case Content::Colours16: p = palette[v % 16]; break;
      case Content::Grey: p = {v, v, v}; break;
      case Content::Bilevel: p = v & 1 ? Rgb{0, 0, 0} : Rgb{255, 255, 255}; break;
      case Content::Flat: p = flat; break;
    }
  }
  return image;
}

// The first opcode after the header that is not a no-op, highlight, clip
// region or comment: the pixel-map opcode of a peer's picture.
unsigned firstDrawingOpcode(const interop::Bytes &picture) {
  auto u16 = [&](size_t at) { return at + 2 <= picture.size() ? picture[at] << 8 | picture[at + 1] : -1; };
  size_t at = 552;
  for (;;) {
    int op = u16(at);
    at += 2;
    if (op == 0x0000 || op == 0x001E) continue;
    if (op == 0x0001) at += static_cast<size_t>(u16(at));
    else if (op == 0x00A0) at += 2;
    else if (op == 0x00A1) at += 4 + static_cast<size_t>(u16(at + 2));
    else return static_cast<unsigned>(op);
  }
}

struct Case {
  const char *command;  // FILE and OUT stand for the paths
  const char *format;   // of the source: ppm, pgm, pbm
  Content content;
  int width, height;
  int depth;  // what the module is to report for the peer's picture
};

const char *name(Content c) {
  switch (c) {
    case Content::Random: return "random";
    case Content::Colours16: return "16 colours";
    case Content::Grey: return "grey";
    case Content::Bilevel: return "bilevel";
    case Content::Flat: return "flat";
  }
  return "";
}

const char *const GM = "gm convert ppm:FILE pict:OUT";  // reads PGM and PBM too
const char *const GM_ALPHA = "gm convert ppm:FILE -matte pict:OUT";
const char *const GM_PALETTE = "gm convert ppm:FILE -type Palette pict:OUT";
const char *const NETPBM = "ppmtopict FILE >OUT";

class WrittenByPeers : public fake::KernelTest {
 protected:
  // Converts the case's source image with its command and loads the result
  // through the module: "same" when every pixel comes back, else what went
  // wrong. Prints what the peer wrote.
  std::string convertedAndLoaded(const Case &c) {
    const std::string program = std::string(c.command).substr(0, std::string(c.command).find(' '));
    if (!interop::havePeer(program)) return "skip: " + program + " is not installed";
    Image source = makeImage(c.content, c.width, c.height, static_cast<unsigned>(c.width));
    const std::string in = scratch_.path(std::string("source.") + c.format),
                      out = scratch_.path("out.pict");
    const std::string format = c.format;
    interop::writeFile(in, format == "pbm"   ? interop::toPbm(source)
                           : format == "pgm" ? interop::toPgm(source)
                                             : interop::toPpm(source));
    std::string command = c.command;
    command.replace(command.find("FILE"), 4, in);
    command.replace(command.find("OUT"), 3, out);
    interop::Run converted = interop::run(command, scratch_);
    if (!converted.ok()) return command + " failed: " + converted.err;
    const interop::Bytes picture = interop::readFile(out);

    fake::kernel().reset();
    interop::Loaded loaded = interop::loadWithModule(picture);
    fake::KernelTest::expectBalanced();
    std::cout << "[ peer     ] " << c.command << ", " << c.format << " " << name(c.content) << " "
              << c.width << "x" << c.height << ": opcode 0x" << std::hex
              << firstDrawingOpcode(picture) << std::dec << ", " << loaded.info.bitsPerPixel
              << " bits, " << loaded.bitmap.colorsUsed << " colours\n";
    if (loaded.infoResult != FLT_OK) return "fltInfo " + std::to_string(loaded.infoResult);
    EXPECT_EQ(loaded.info.bitsPerPixel, c.depth) << command;
    if (loaded.loadResult != FLT_OK) return "fltLoad " + std::to_string(loaded.loadResult);
    Image image;
    std::string why;
    if (!interop::toImage(loaded, image, why)) return why;
    return interop::difference(source, image);
  }

  interop::TempDir scratch_;
};

std::string describe(const Case &c) {
  return std::string(c.command) + ", " + c.format + " " + name(c.content) + " " +
         std::to_string(c.width) + "x" + std::to_string(c.height);
}

// Rows of up to 200 bytes and from 251 on, where the peers and the module
// agree on the width of the counts.
TEST_F(WrittenByPeers, GraphicsMagickPicturesLoadAsTheirSource) {
  if (!interop::havePeer("gm")) GTEST_SKIP() << "GraphicsMagick (gm) is not installed";
  const Case cases[] = {
      {GM, "ppm", Content::Random, 1, 3, 24},
      {GM, "ppm", Content::Random, 5, 4, 24},
      {GM, "ppm", Content::Random, 66, 5, 24},
      {GM, "ppm", Content::Random, 84, 5, 24},
      {GM, "ppm", Content::Random, 333, 7, 24},
      {GM, "ppm", Content::Flat, 300, 4, 24},
      {GM, "ppm", Content::Colours16, 1000, 3, 24},
      {GM_ALPHA, "ppm", Content::Random, 1, 3, 32},
      {GM_ALPHA, "ppm", Content::Random, 50, 4, 32},
      {GM_ALPHA, "ppm", Content::Random, 63, 4, 32},
      {GM_ALPHA, "ppm", Content::Random, 200, 4, 32},
      // Small grey images come out in direct colour, larger ones with a palette.
      {GM, "pgm", Content::Grey, 1, 3, 24},
      {GM, "pgm", Content::Grey, 7, 5, 24},
      {GM, "pgm", Content::Grey, 200, 4, 8},
      {GM, "pgm", Content::Grey, 251, 4, 8},
      {GM, "pbm", Content::Bilevel, 1, 2, 8},
      {GM, "pbm", Content::Bilevel, 13, 5, 8},
      {GM, "pbm", Content::Bilevel, 2001, 3, 8},
      {GM_PALETTE, "ppm", Content::Colours16, 9, 4, 8},
      {GM_PALETTE, "ppm", Content::Colours16, 300, 4, 8},
      {GM_PALETTE, "ppm", Content::Flat, 251, 4, 8},
  };
  for (const Case &c : cases) EXPECT_EQ(convertedAndLoaded(c), "same") << describe(c);
}

TEST_F(WrittenByPeers, NetpbmPicturesLoadAsTheirSource) {
  if (!interop::havePeer("ppmtopict")) GTEST_SKIP() << "netpbm (ppmtopict) is not installed";
  const Case cases[] = {
      {NETPBM, "ppm", Content::Colours16, 8, 3, 8},
      {NETPBM, "ppm", Content::Colours16, 99, 5, 8},
      {NETPBM, "ppm", Content::Colours16, 201, 4, 8},
      {NETPBM, "ppm", Content::Colours16, 251, 4, 8},
      {NETPBM, "ppm", Content::Flat, 1000, 4, 8},
      {NETPBM, "pgm", Content::Grey, 301, 6, 8},
      {NETPBM, "pbm", Content::Bilevel, 17, 4, 8},
  };
  for (const Case &c : cases) EXPECT_EQ(convertedAndLoaded(c), "same") << describe(c);
}

// Known disagreement, kept so that a change on either side shows: the peers
// put two-byte counts in front of rows of more than 200 bytes (ppmtopict:
// 201), the module reads one-byte counts up to 250 bytes per row (3 × w at
// 24 bits, 4 × w at 32 bits), so these pictures do not load as written.
TEST_F(WrittenByPeers, TwoByteCountsOfRowsFrom201To250BytesAreMisread) {
  const Case cases[] = {
      {GM, "pgm", Content::Grey, 201, 3, 8},
      {GM, "pgm", Content::Grey, 250, 3, 8},
      {GM, "ppm", Content::Random, 67, 3, 24},
      {GM, "ppm", Content::Random, 83, 3, 24},
      {GM_ALPHA, "ppm", Content::Random, 51, 3, 32},
      {GM_ALPHA, "ppm", Content::Random, 62, 3, 32},
      {NETPBM, "ppm", Content::Colours16, 202, 3, 8},
      {NETPBM, "ppm", Content::Colours16, 250, 3, 8},
  };
  std::string skipped;
  int ran = 0;
  for (const Case &c : cases) {
    std::string outcome = convertedAndLoaded(c);
    if (outcome.rfind("skip: ", 0) == 0) {
      skipped = outcome.substr(6);
      continue;
    }
    ++ran;
    EXPECT_NE(outcome, "same") << describe(c) << ": the module now reads these counts";
  }
  if (ran == 0) GTEST_SKIP() << skipped;
}

}  // namespace
