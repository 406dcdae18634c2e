// What an image says of itself besides its pixels, kept by every route:
// the resolution and the colour profile from each kind that holds them to
// each kind that holds them (a picture in its header, pixel map and
// ColorSync comments), --density, resizing, the notes where they are lost,
// and `info` on every kind pict reads.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "host/formats/exif.h"
#include "host/formats/image.h"
#include "host_test_support.h"

using namespace hosttest;

namespace {

// An RGB display profile's header as libpng checks it (size, version,
// class, colour space, 'acsp', intent, the D50 illuminant, no tags), then filler.
Bytes fakeProfile(size_t size) {
  Bytes p(size);
  for (size_t i = 0; i < size; ++i) p[i] = static_cast<uint8_t>(i * 7 + 3);
  std::memset(p.data(), 0, 132);
  const auto put32 = [&](size_t at, uint32_t v) {
    p[at] = uint8_t(v >> 24), p[at + 1] = uint8_t(v >> 16), p[at + 2] = uint8_t(v >> 8), p[at + 3] = uint8_t(v);
  };
  put32(0, static_cast<uint32_t>(size));
  put32(8, 0x02100000);
  std::memcpy(&p[12], "mntrRGB XYZ ", 12);
  std::memcpy(&p[36], "acsp", 4);
  put32(68, 0x0000F6D6), put32(72, 0x00010000), put32(76, 0x0000D32D);
  return p;
}

struct Facts {
  host::Density density;
  Bytes profile;
};

Facts factsOf(const std::string &path) {
  Facts facts;
  host::Outcome outcome;
  std::FILE *probe = std::fopen(path.c_str(), "rb");
  uint8_t head[16] = {};
  const size_t n = probe != nullptr ? std::fread(head, 1, sizeof head, probe) : 0;
  if (probe != nullptr) std::fclose(probe);
  auto source = host::openSource(path, host::sniffKind(head, n), uint64_t{1} << 26, outcome);
  EXPECT_TRUE(source != nullptr) << path << ": " << outcome.message;
  if (source) facts = {source->density(), source->profile()};
  return facts;
}

bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

TEST(ImageFacts, ResolutionAndProfileGoWhereverTheOutputHoldsThem) {
  ScratchFolder dir;
  const Bytes profile = fakeProfile(3000);
  writePng(dir / "in.png", patternImage(40, 30, 300), 300, 150, profile);
  struct Case {
    const char *extension;
    bool holdsProfile;
  };
  for (const Case &c : {Case{"png", true}, Case{"jpg", true}, Case{"tif", true}, Case{"webp", true},
                        Case{"pict", true}, Case{"bmp", false}}) {
    SCOPED_TRACE(c.extension);
    const std::string out = dir / (std::string("out.") + c.extension);
    PictRun run = pict({"convert", dir / "in.png", out});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(contains(run.err, "colour profile not carried: pict writes none into a BMP file"), !c.holdsProfile) << run.err;
    run = pict({"info", "--json", out});
    EXPECT_TRUE(contains(run.out, "\"resolution\":[300,150]")) << run.out;
    EXPECT_EQ(contains(run.out, "\"profileBytes\":3000"), c.holdsProfile) << run.out;
    // And back: the same facts, the profile byte for byte.
    ASSERT_EQ(pict({"convert", out, dir / "back.png"}).status, 0);
    const Facts back = factsOf(dir / "back.png");
    EXPECT_NEAR(back.density.x, 300, 0.01);
    EXPECT_NEAR(back.density.y, 150, 0.01);
    EXPECT_EQ(back.profile, c.holdsProfile ? profile : Bytes{});
  }
}

TEST(ImageFacts, DensityOptionAndResizingSetTheOutputs) {
  ScratchFolder dir;
  writePng(dir / "in.png", patternImage(40, 30, 300), 300, 300);
  ASSERT_EQ(pict({"convert", "--density", "96x72", dir / "in.png", dir / "a.tif"}).status, 0);
  EXPECT_NEAR(factsOf(dir / "a.tif").density.x, 96, 0.01);
  EXPECT_NEAR(factsOf(dir / "a.tif").density.y, 72, 0.01);
  // Half the pixels, the same size on paper.
  ASSERT_EQ(pict({"convert", "--resize", "50%", dir / "in.png", dir / "half.pict"}).status, 0);
  EXPECT_TRUE(contains(pict({"info", dir / "half.pict"}).out, ", 150 dpi")) << pict({"info", dir / "half.pict"}).out;
  // Through a picture without one: 72 dpi, as QuickDraw has it.
  writePng(dir / "plain.png", patternImage(8, 8, 4));
  ASSERT_EQ(pict({"convert", dir / "plain.png", dir / "plain.pict"}).status, 0);
  EXPECT_TRUE(contains(pict({"info", dir / "plain.pict"}).out, ", 72 dpi"));
  EXPECT_EQ(pict({"convert", "--density", "0", dir / "in.png", dir / "x.png"}).status, 2);
  EXPECT_EQ(pict({"convert", "--density", "300x", dir / "in.png", dir / "x.png"}).status, 2);
}

TEST(ImageFacts, PictureResolutionFromItsPixelMapWithoutAnExtendedHeader) {
  ScratchFolder dir;
  writePng(dir / "in.png", patternImage(16, 8, 300));
  ASSERT_EQ(pict({"convert", "--depth", "24", "--layout", "filter", dir / "in.png", dir / "f.pict"}).status, 0);
  Bytes picture = readFile(dir / "f.pict");
  // The filter's direct pixel map holds hRes and vRes at 590 and 594.
  const uint8_t fixed200[4] = {0x00, 0xC8, 0, 0};
  std::memcpy(&picture[590], fixed200, 4);
  std::memcpy(&picture[594], fixed200, 4);
  writeFile(dir / "f.pict", picture);
  for (const char *route : {"auto", "always"}) {
    ASSERT_EQ(pict({"convert", "--render", route, dir / "f.pict", dir / "out.png"}).status, 0);
    EXPECT_NEAR(factsOf(dir / "out.png").density.x, 200, 0.01) << route;
  }
  ASSERT_EQ(pict({"convert", "--render", "always", "--scale", "2", dir / "f.pict", dir / "big.png"}).status, 0);
  EXPECT_NEAR(factsOf(dir / "big.png").density.x, 400, 0.01);
}

TEST(ImageFacts, LargeProfileSpansSeveralColorSyncComments) {
  ScratchFolder dir;
  const Bytes profile = fakeProfile(70001);  // three pieces, the last odd
  writePng(dir / "in.png", patternImage(20, 10, 3), 0, 0, profile);
  ASSERT_EQ(pict({"convert", dir / "in.png", dir / "p.pict"}).status, 0);
  const Bytes picture = readFile(dir / "p.pict");
  // LongComment 224 with selectors 0, 1, 1, 2 before the pixel map.
  size_t at = 566;
  for (uint32_t selector : {0u, 1u, 1u, 2u}) {
    ASSERT_LT(at + 10, picture.size());
    EXPECT_EQ(picture[at + 1], 0xA1);
    EXPECT_EQ(picture[at + 3], 224);
    EXPECT_EQ(picture[at + 9], selector);
    const size_t length = size_t{picture[at + 4]} << 8 | picture[at + 5];
    EXPECT_EQ(length % 2, 0u);  // the filter does not realign after an odd one
    at += 6 + length;
  }
  EXPECT_EQ(picture[at + 1], 0x98);  // the pixel map follows
  // The module reads past the comments; the renderer's parser takes the profile.
  ASSERT_EQ(pict({"convert", "--render", "never", dir / "p.pict", dir / "m.png"}).status, 0);
  EXPECT_EQ(readImage(dir / "m.png").rgba, readImage(dir / "in.png").rgba);
  ASSERT_EQ(pict({"convert", dir / "p.pict", dir / "back.png"}).status, 0);
  EXPECT_EQ(factsOf(dir / "back.png").profile, profile);
}

TEST(ImageFacts, ProfilesThatCannotBeCarriedAreNoted) {
  ScratchFolder dir;
  // libpng drops a bad iCCP itself; TIFF keeps any bytes.
  Bytes bogus = fakeProfile(200);
  std::memcpy(&bogus[36], "nope", 4);
  {
    std::FILE *file = std::fopen((dir / "bogus.tif").c_str(), "wb");
    ASSERT_NE(file, nullptr);
    auto sink = host::makeSink(host::FileKind::Tiff, file);
    host::ImageShape shape;
    shape.width = shape.height = 2;
    shape.profile = bogus;
    host::Outcome outcome;
    const Bytes row(8, 0x80);
    ASSERT_TRUE(sink->begin(shape, outcome) && sink->writeRow(row.data(), outcome) &&
                sink->writeRow(row.data(), outcome) && sink->finish(outcome));
    sink.reset();
    std::fclose(file);
  }
  PictRun run = pict({"convert", dir / "bogus.tif", dir / "out.jpg"});
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(contains(run.err, "colour profile not carried: its 200 bytes are not an ICC profile")) << run.err;
  EXPECT_TRUE(factsOf(dir / "out.jpg").profile.empty());
  writePng(dir / "good.png", patternImage(8, 8, 4), 0, 0, fakeProfile(300));
  run = pict({"convert", "--layout", "filter", dir / "good.png", dir / "f.pict"});
  EXPECT_TRUE(contains(run.err, "colour profile not carried: --layout filter")) << run.err;
  run = pict({"convert", dir / "good.png", dir / "out.ppm"});
  EXPECT_TRUE(contains(run.err, "colour profile not carried: pict writes none into a PPM file")) << run.err;
}

TEST(Exif, ReadsTheResolutionItWritesAndIgnoresWhatLiesOutside) {
  const Bytes block = host::exifForDensity({300, 72.5});
  const host::ExifFacts facts = host::readExif(block.data(), block.size());
  EXPECT_DOUBLE_EQ(facts.density.x, 300);
  EXPECT_DOUBLE_EQ(facts.density.y, 72.5);
  EXPECT_EQ(facts.orientation, 1);
  // Every cut of it reads without a fault, and no resolution once a rational is cut.
  for (size_t n = 0; n < block.size(); ++n) {
    const host::ExifFacts cut = host::readExif(block.data(), n);
    if (n < block.size() - 4) {
      EXPECT_FALSE(cut.density.known()) << n;
    }
  }
  // Centimetres, little-endian, behind "Exif\0\0".
  const Bytes cm = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 3, 0,
                    0x1A, 0x01, 5, 0, 1, 0, 0, 0, 50, 0, 0, 0,
                    0x1B, 0x01, 5, 0, 1, 0, 0, 0, 50, 0, 0, 0,
                    0x28, 0x01, 3, 0, 1, 0, 0, 0, 3, 0, 0, 0,
                    0, 0, 0, 0, 100, 0, 0, 0, 1, 0, 0, 0};
  EXPECT_NEAR(host::readExif(cm.data(), cm.size()).density.x, 254, 1e-9);
}

TEST(Info, TellsEveryKindPictReads) {
  ScratchFolder dir;
  writePng(dir / "a.png", patternImage(5, 4, 3));
  struct Case {
    const char *name, *line;
  };
  const Case cases[] = {
      {"a.bmp", "BMP image, 5 x 4, 24 bits per pixel, direct colour, 72 dpi"},
      {"a.ppm", "PPM image, 5 x 4, 24 bits per pixel, direct colour"},
      {"a.pbm", "PBM image, 5 x 4, 1 bits per pixel, direct colour"},
      {"a.jpg", "JPEG image, 5 x 4, 24 bits per pixel, direct colour"},
      {"a.tif", "TIFF image, 5 x 4, 24 bits per pixel, direct colour"},
      {"a.webp", "WebP image, 5 x 4, 24 bits per pixel, direct colour"},
  };
  for (const Case &c : cases) {
    ASSERT_EQ(pict({"convert", dir / "a.png", dir / c.name}).status, 0) << c.name;
    const PictRun run = pict({"info", dir / c.name});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, dir / c.name + ": " + c.line + "\n");
  }
  // A palette PNG, through --colors.
  ASSERT_EQ(pict({"convert", "--colors", "3", dir / "a.png", dir / "p.png"}).status, 0);
  EXPECT_EQ(pict({"info", dir / "p.png"}).out, dir / "p.png" + ": PNG image, 5 x 4, 4 bits per pixel, palette\n");
  // What convert refuses, info refuses alike.
  const Bytes png = readFile(dir / "a.png");
  writeFile(dir / "cut.png", Bytes(png.begin(), png.begin() + 40));
  EXPECT_EQ(pict({"info", dir / "cut.png"}).status, pict({"convert", dir / "cut.png", dir / "x.bmp"}).status);
  EXPECT_EQ(pict({"info", "--max-pixels", "10", dir / "a.png"}).status, 7);
}

}  // namespace
