// The `pict` program end to end, with the real module and kernel library:
// round trips at every depth, the message and exit status of each failure
// (and no output left behind), batches, and preamble-less pictures.
#include <gtest/gtest.h>

#include <set>

#include "host_test_support.h"
#include "picture_builder.h"

using namespace hosttest;

namespace {

std::set<uint32_t> coloursOf(const Image &image) {
  std::set<uint32_t> colours;
  for (int32_t y = 0; y < image.height; ++y)
    for (int32_t x = 0; x < image.width; ++x) colours.insert(image.colour(x, y));
  return colours;
}

void expectSamePixels(const Image &a, const Image &b) {
  ASSERT_EQ(a.width, b.width);
  ASSERT_EQ(a.height, b.height);
  for (int32_t y = 0; y < a.height; ++y)
    for (int32_t x = 0; x < a.width; ++x)
      ASSERT_EQ(a.colour(x, y), b.colour(x, y)) << "pixel " << x << "," << y;
}

std::string infoJson(const std::string &path) {
  PictRun run = pict({"info", "--json", path});
  EXPECT_EQ(run.status, 0) << run.err;
  return run.out;
}

struct DepthCase {
  uint32_t colours;
  int32_t width;
  int depth;  // the smallest exact depth
};

class RoundTrip : public ::testing::TestWithParam<DepthCase> {};

// PNG -> PICT -> PNG gives the same pixels, at the smallest depth that
// holds them and at any larger depth asked for. Widths make rows of odd
// lengths, and some of more than 250 bytes (two-byte row counts).
TEST_P(RoundTrip, PngToPictToPngIsExact) {
  const DepthCase c = GetParam();
  ScratchFolder dir;
  const Image image = patternImage(c.width, 7, c.colours);
  writePng(dir / "in.png", image);

  PictRun run = pict({"convert", dir / "in.png", dir / "auto.pict"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(infoJson(dir / "auto.pict").find("\"bitsPerPixel\":" + std::to_string(c.depth) + ","), std::string::npos);
  ASSERT_EQ(pict({"convert", dir / "auto.pict", dir / "back.png"}).status, 0);
  expectSamePixels(image, readImage(dir / "back.png"));

  for (int depth : {1, 4, 8, 24}) {
    if (depth <= c.depth) continue;
    const std::string name = dir / ("d" + std::to_string(depth) + ".pict");
    ASSERT_EQ(pict({"convert", "--depth", std::to_string(depth), dir / "in.png", name}).status, 0);
    ASSERT_EQ(pict({"convert", name, dir / "back.bmp"}).status, 0);
    expectSamePixels(image, readImage(dir / "back.bmp"));
  }
}

INSTANTIATE_TEST_SUITE_P(Depths, RoundTrip,
                         ::testing::Values(DepthCase{2, 37, 1}, DepthCase{2, 2001, 1}, DepthCase{16, 33, 4},
                                           DepthCase{16, 501, 4}, DepthCase{256, 251, 8}, DepthCase{1000, 83, 24},
                                           DepthCase{1000, 1400, 24}),
                         [](const auto &info) {
                           return std::to_string(info.param.colours) + "colours" + std::to_string(info.param.width) +
                                  "wide";
                         });

// A picture read into each output kind carries the same colours.
TEST(Convert, EveryOutputKindHoldsThePicture) {
  ScratchFolder dir;
  const Image image = patternImage(29, 5, 200);
  writePng(dir / "in.png", image);
  ASSERT_EQ(pict({"convert", dir / "in.png", dir / "p.pict"}).status, 0);
  for (const char *kind : {"png", "bmp", "ppm", "pam"}) {
    const std::string out = dir / (std::string("out.") + kind);
    PictRun run = pict({"convert", dir / "p.pict", out});
    ASSERT_EQ(run.status, 0) << kind << ": " << run.err;
    expectSamePixels(image, readImage(out));
  }
  // PICT to PICT goes through the host's memory image.
  ASSERT_EQ(pict({"convert", dir / "p.pict", dir / "q.pict"}).status, 0);
  ASSERT_EQ(pict({"convert", dir / "q.pict", dir / "q.png"}).status, 0);
  expectSamePixels(image, readImage(dir / "q.png"));
}

// Too many colours for the depth: a palette of at most 2^depth colours chosen
// from the image, close to it; dithering keeps the average colour of an area
// closer still.
TEST(Convert, ReducesColoursToTheAskedDepth) {
  ScratchFolder dir;
  Image image;
  image.width = 64;
  image.height = 16;
  for (int32_t y = 0; y < image.height; ++y)
    for (int32_t x = 0; x < image.width; ++x)  // a smooth two-way ramp
      image.rgba.insert(image.rgba.end(), {static_cast<uint8_t>(x * 4), static_cast<uint8_t>(y * 16),
                                           static_cast<uint8_t>(255 - x * 4), 255});
  writePng(dir / "in.png", image);
  // Mean difference per channel, pixel by pixel and over 8 x 8 blocks.
  auto errors = [&](const Image &out) {
    double pixel = 0, block = 0;
    for (int32_t by = 0; by < image.height; by += 8)
      for (int32_t bx = 0; bx < image.width; bx += 8)
        for (int k = 0; k < 3; ++k) {
          double sum = 0;
          for (int32_t y = by; y < by + 8; ++y)
            for (int32_t x = bx; x < bx + 8; ++x) {
              const size_t i = (static_cast<size_t>(y) * 64 + static_cast<size_t>(x)) * 4 + static_cast<size_t>(k);
              pixel += std::abs(int(out.rgba[i]) - int(image.rgba[i]));
              sum += int(out.rgba[i]) - int(image.rgba[i]);
            }
          block += std::abs(sum / 64);
        }
    return std::pair<double, double>{pixel / (64 * 16 * 3), block / (8 * 2 * 3)};
  };
  std::pair<double, double> nearest, dithered;
  for (bool dither : {false, true}) {
    std::vector<std::string> args = {"convert", "--depth", "4", dir / "in.png", dir / "p.pict"};
    if (dither) args.insert(args.begin() + 1, "--dither");
    PictRun run = pict(args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("colours reduced to 16 for 4 bits per pixel"), std::string::npos) << run.err;
    ASSERT_EQ(pict({"convert", dir / "p.pict", dir / "out.png"}).status, 0);
    const Image out = readImage(dir / "out.png");
    EXPECT_LE(coloursOf(out).size(), 16u);
    (dither ? dithered : nearest) = errors(out);
  }
  EXPECT_LT(nearest.first, 20.0);  // a 4 x 4 grid over this ramp is about 16 off
  // Block means closer than the nearest entries give, and within a third
  // of that step (not against the nearest's: a palette that serves the ramp
  // better leaves dithering less to gain).
  EXPECT_LT(dithered.second, nearest.second);
  EXPECT_LT(dithered.second, 16.0 / 3);
}

// Alpha is composited on white, with a note.
TEST(Convert, CompositesAlphaOnWhite) {
  ScratchFolder dir;
  Image image;
  image.width = 3;
  image.height = 1;
  image.rgba = {255, 0, 0, 255, 0, 0, 255, 128, 0, 0, 0, 0};
  writePamWithAlpha(dir / "in.pam", image);
  PictRun run = pict({"convert", dir / "in.pam", dir / "p.pict"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("composited on white"), std::string::npos) << run.err;
  ASSERT_EQ(pict({"convert", dir / "p.pict", dir / "out.png"}).status, 0);
  const Image out = readImage(dir / "out.png");
  EXPECT_EQ(out.colour(0, 0), 0xFF0000FFu);
  EXPECT_EQ(out.colour(1, 0), 0x7F7FFFFFu);  // half blue over white
  EXPECT_EQ(out.colour(2, 0), 0xFFFFFFFFu);
}

// The colours are counted only until there are more than 256 (or not at
// all for --depth 24), so transparency further down is noticed while the
// picture is written: still composited, still told.
TEST(Convert, CompositesAlphaBeyondTheColourCount) {
  ScratchFolder dir;
  Image image = patternImage(400, 3, 1000);
  const size_t last = image.rgba.size() - 4;
  image.rgba[last] = 0, image.rgba[last + 1] = 0, image.rgba[last + 2] = 255, image.rgba[last + 3] = 128;
  writePamWithAlpha(dir / "in.pam", image);
  for (const std::vector<std::string> &depth : {std::vector<std::string>{}, std::vector<std::string>{"--depth", "24"}}) {
    SCOPED_TRACE(depth.empty() ? "free depth" : "--depth 24");
    std::vector<std::string> arguments{"convert"};
    arguments.insert(arguments.end(), depth.begin(), depth.end());
    arguments.insert(arguments.end(), {dir / "in.pam", dir / "p.pict"});
    PictRun run = pict(arguments);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("composited on white"), std::string::npos) << run.err;
    ASSERT_EQ(pict({"convert", dir / "p.pict", dir / "out.png"}).status, 0);
    const Image out = readImage(dir / "out.png");
    EXPECT_EQ(out.colour(399, 2), 0x7F7FFFFFu);  // half blue over white
    EXPECT_EQ(out.colour(0, 0), image.colour(0, 0));
  }
}

// Pictures made with the builder for the failure cases.
build::Bytes quickTimePicture() {
  build::Picture p;
  p.preamble().v2({0, 0, 4, 4}).defHilite().op(0x8200).u32(0).end();
  return p.bytes;
}
build::Bytes depth16Picture() {
  build::PixMap map = build::palettePixMap(4, 2, 8, {{0, 0, 0}});
  map.pixelSize = 16;
  build::Picture p;
  p.preamble().v2({0, 0, 2, 4}).defHilite().pixMap(map).end();
  return p.bytes;
}
build::Bytes smallPalettePicture(uint16_t width = 40, uint16_t height = 30) {
  std::vector<build::Bytes> rows;
  for (uint16_t y = 0; y < height; ++y) {
    build::Bytes row(width);
    for (uint16_t x = 0; x < width; ++x) row[x] = static_cast<uint8_t>((x * 3 + y * 5) % 4);
    rows.push_back(row);
  }
  return build::palettePicture(width, height, 8,
                               {{0xFFFF, 0xFFFF, 0xFFFF}, {0xFFFF, 0, 0}, {0, 0x8080, 0}, {0, 0, 0}}, rows);
}
build::Bytes drawingOnlyPicture() {
  build::Picture p;
  p.preamble().v2({0, 0, 4, 4}).defHilite().clip({0, 0, 4, 4}).end();
  return p.bytes;
}

struct FailureCase {
  const char *name;
  build::Bytes input;
  const char *inputName;
  std::vector<std::string> options;
  const char *output;
  int status;
  const char *message;
};

// A grey image one row high.
build::Bytes widePgm(int32_t width) {
  const std::string head = "P5\n" + std::to_string(width) + " 1\n255\n";
  build::Bytes pgm(head.begin(), head.end());
  for (int32_t x = 0; x < width; ++x) pgm.push_back(static_cast<uint8_t>(x % 16 * 17));
  return pgm;
}

// Each failure names the file, says what went wrong, exits with its status,
// and leaves no output, not even a temporary one; an existing target stays.
TEST(Failures, GiveMessageAndStatusAndLeaveNoOutput) {
  const build::Bytes picture = smallPalettePicture();
  const build::Bytes truncated(picture.begin(), picture.begin() + static_cast<ptrdiff_t>(picture.size() * 2 / 3));
  const std::string text = "hello, not a picture\n";
  const FailureCase cases[] = {
      {"text", build::Bytes(text.begin(), text.end()), "in.pict", {}, "out.png", 5, "not a PICT file"},
      {"quicktime", quickTimePicture(), "in.pict", {"--render", "never"}, "out.png", 6, "QuickTime-compressed picture: not supported"},
      {"depth16", depth16Picture(), "in.pict", {"--render", "never"}, "out.png", 6, "unsupported depth 16"},
      {"truncated", truncated, "in.pict", {}, "out.png", 5, "file ends inside the pixel data"},
      {"drawing", drawingOnlyPicture(), "in.pict", {"--render", "never"}, "out.png", 6, "no pixel image"},
      {"maxpixels", picture, "in.pict", {"--max-pixels", "1199"}, "out.png", 7, "over --max-pixels 1199"},
      {"pngmaxpixels", {}, "in.png", {"--max-pixels", "10"}, "out.pict", 7, "over --max-pixels 10"},
      {"badpng", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0}, "in.png", {}, "out.pict", 5, "damaged PNG"},
      {"badbmp", {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0}, "in.bmp", {}, "out.pict", 5,
       "damaged BMP"},
      {"badppm", {'P', '6', '\n', '4', ' ', '4', '\n', '2', '5', '5', '\n', 1, 2, 3}, "in.ppm", {}, "out.pict", 5,
       "damaged PPM: file ends inside the pixel data"},
      {"nofolder", picture, "in.pict", {}, "missing/out.png", 8, "cannot create: No such file or directory"},
      {"qoi", {'q', 'o', 'i', 'f', 0, 0, 0, 1, 0, 0, 0, 1, 3, 0}, "in.qoi", {}, "out.png", 6,
       "QOI image: pict reads PICT, PNG, BMP, PPM, PGM, PBM, PAM, JPEG, GIF, TIFF and WebP only"},
      {"badjpeg", {0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J', 'F', 'I', 'F', 0}, "in.jpg", {}, "out.png", 5, "damaged JPEG"},
      {"badwebp", {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'E', 'B', 'P'}, "in.webp", {}, "out.png", 5, "damaged WebP"},
      {"badtiff", {'I', 'I', '*', 0, 8, 0, 0, 0}, "in.tif", {}, "out.png", 5, "damaged TIFF"},
      // Its row would be 32768 bytes, one more than rowBytes holds.
      {"wide4bit", widePgm(65535), "in.pgm", {"--depth", "4"}, "out.pict", 7,
       "65535 pixels is wider than a 4-bit picture can be (65534)"},
  };
  for (const FailureCase &c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder dir;
    const std::string in = dir / c.inputName;
    if (std::string(c.name) == "pngmaxpixels") writePng(in, patternImage(4, 3, 2));
    else writeFile(in, c.input);
    std::vector<std::string> args = {"convert"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(in);
    args.push_back(dir / c.output);
    PictRun run = pict(args);
    EXPECT_EQ(run.status, c.status) << run.err;
    // Output failures are told under the output's name.
    EXPECT_NE(run.err.find((c.status == 8 ? dir / c.output : in) + ": "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(dir.list(), std::vector<std::string>{c.inputName});

    // The same failure over an existing file leaves it as it was.
    if (c.status != 8) {
      writeFile(dir / c.output, {'o', 'l', 'd'});
      EXPECT_EQ(pict(args).status, c.status);
      EXPECT_EQ(readFile(dir / c.output), (Bytes{'o', 'l', 'd'}));
      EXPECT_EQ(dir.list().size(), 2u);
    }
  }
}

// A picture cut short fails with the cut named, not as stripes at exit 0;
// --partial keeps what was drawn, and the status still says so.
TEST(Convert, PictureCutShortFailsAndPartialKeepsWhatWasDrawn) {
  const std::string marbles = std::string(PICT_CORPUS_DIR) + "/twelvemonkeys/MARBLES.PCT";
  if (!exists(marbles)) GTEST_SKIP() << "no sample corpus";
  ScratchFolder dir;
  const Bytes whole = readFile(marbles);
  writeFile(dir / "cut.pict", Bytes(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(whole.size() * 6 / 10)));
  PictRun run = pict({"convert", dir / "cut.pict", dir / "out.png"});
  EXPECT_EQ(run.status, 5);
  EXPECT_NE(run.err.find("DirectBitsRect at offset 564: file ends inside the pixel data"), std::string::npos) << run.err;
  EXPECT_FALSE(exists(dir / "out.png"));
  run = pict({"convert", "--partial", dir / "cut.pict", dir / "out.png"});
  EXPECT_EQ(run.status, 5);
  ASSERT_TRUE(exists(dir / "out.png"));
  EXPECT_EQ(readImage(dir / "out.png").width, 1419);
}

TEST(Convert, WidestPictureAtFourBits) {
  ScratchFolder dir;
  writeFile(dir / "in.pgm", widePgm(65534));
  PictRun run = pict({"convert", "--depth", "4", dir / "in.pgm", dir / "out.pict"});
  ASSERT_EQ(run.status, 0) << run.err;
  run = pict({"info", "--json", dir / "out.pict"});
  EXPECT_NE(run.out.find("\"width\":65534,\"height\":1,\"bitsPerPixel\":4"), std::string::npos) << run.out;
}

TEST(Failures, MissingInputModuleAndUsage) {
  ScratchFolder dir;
  PictRun run = pict({"convert", dir / "none.pict", dir / "out.png"});
  EXPECT_EQ(run.status, 4);
  EXPECT_NE(run.err.find("none.pict: cannot open: No such file"), std::string::npos) << run.err;

  run = pict({"info", "--module", dir / "libnothing.so", dir / "none.pict"});
  EXPECT_EQ(run.status, 3);
  EXPECT_NE(run.err.find("cannot load the PICT filter module"), std::string::npos) << run.err;

  for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
           {}, {"frobnicate"}, {"convert", "a.png"}, {"convert", "a.png", "b.xyz"}, {"convert", "--depth", "2"},
           {"convert", "--depth", "8", "a.pict", "b.png"}, {"convert", "-o", dir.path(), "a.png"}, {"info"}}) {
    run = pict(args);
    EXPECT_EQ(run.status, 2) << (args.empty() ? "" : args[0]) << " " << run.err;
  }
  EXPECT_EQ(dir.list(), std::vector<std::string>{});
}

TEST(Help, DocumentsEveryOptionAndExitStatus) {
  PictRun run = pict({"--help"});
  ASSERT_EQ(run.status, 0);
  for (const char *word : {"--to", "--depth", "--dither", "--output-dir", "--jobs", "--max-pixels", "--module",
                           "--json", "--quiet", "--version"})
    EXPECT_NE(run.out.find(word), std::string::npos) << word;
  for (int status = 0; status <= 9; ++status)
    EXPECT_NE(run.out.find("\n  " + std::to_string(status) + "  "), std::string::npos) << status;
}

// A drawing the module refuses: info gives the renderer's size and what
// it will draw, without drawing it.
TEST(Info, DrawingsReportWhatTheRendererDraws) {
  ScratchFolder dir;
  build::Picture p;
  p.preamble().v2({0, 0, 4, 4}).defHilite().op(0x0031).rect({0, 0, 2, 2}).end();
  writeFile(dir / "d.pict", p.bytes);
  PictRun run = pict({"info", "--json", dir / "d.pict"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("\"bitsPerPixel\":24"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\"rendered\":true,\"drawing\":{\"drawing\":1,"), std::string::npos) << run.out;
  run = pict({"info", "--render", "never", dir / "d.pict"});
  EXPECT_EQ(run.status, 2);
}

TEST(Info, JsonCarriesTheFileInfoFields) {
  ScratchFolder dir;
  writeFile(dir / "a.pict", smallPalettePicture(40, 30));
  writeFile(dir / "b.pict", {'x'});
  PictRun run = pict({"info", "--json", dir / "a.pict", dir / "b.pict"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "{\"file\":\"" + (dir / "a.pict") +
                         "\",\"result\":1,\"status\":0,\"format\":56,\"width\":40,\"height\":30,\"bitsPerPixel\":8,"
                         "\"imageSize\":1200,\"compression\":\"Run Length\",\"directColor\":false,\"preamble\":true,"
                         "\"kind\":\"PICT\",\"resolution\":[72,72],\"drawing\":{\"drawing\":0,\"pixelMap\":1,\"text\":0,\"state\":2,\"comment\":0,"
                         "\"reserved\":0}}\n"
                         "{\"file\":\"" +
                         (dir / "b.pict") + "\",\"result\":-7,\"status\":5,\"message\":\"not a PICT file\"}\n");
}

// A batch converts every good file on several threads, reports the bad
// one, and says so in its summary and exit status.
TEST(Batch, GoesOnPastABadFile) {
  ScratchFolder dir;
  std::vector<std::string> args = {"convert", "-j", "3", "--render", "never", "--to", "png", "-o", dir / "out"};
  for (int i = 0; i < 6; ++i) {
    const std::string name = dir / ("p" + std::to_string(i) + ".pict");
    writeFile(name, smallPalettePicture(static_cast<uint16_t>(10 + i), 4));
    args.push_back(name);
    if (i == 2) {
      writeFile(dir / "bad.pict", quickTimePicture());
      args.push_back(dir / "bad.pict");
    }
  }
  PictRun run = pict(args);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("bad.pict: QuickTime-compressed picture: not supported (result -16)"), std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("converted 6 of 7 files, 1 failed"), std::string::npos) << run.err;
  std::vector<std::string> names;
  for (const char *n : {"p0.png", "p1.png", "p2.png", "p3.png", "p4.png", "p5.png", "bad.png"})
    if (exists(dir / "out/" + n)) names.push_back(n);
  EXPECT_EQ(names, (std::vector<std::string>{"p0.png", "p1.png", "p2.png", "p3.png", "p4.png", "p5.png"}));
  for (int i = 0; i < 6; ++i) EXPECT_EQ(readImage(dir / "out/p" + std::to_string(i) + ".png").width, 10 + i);
}

// A picture without the 512-byte preamble reads like its twin with one.
TEST(Preamble, PictureWithoutPreambleConvertsLikeItsTwin) {
  ScratchFolder dir;
  const build::Bytes twin = smallPalettePicture(23, 9);
  writeFile(dir / "with.pict", twin);
  writeFile(dir / "without.pict", build::Bytes(twin.begin() + 512, twin.end()));
  ASSERT_EQ(pict({"convert", dir / "with.pict", dir / "with.png"}).status, 0);
  PictRun run = pict({"convert", dir / "without.pict", dir / "without.png"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(readFile(dir / "with.png"), readFile(dir / "without.png"));
  run = pict({"info", dir / "without.pict"});
  EXPECT_NE(run.out.find("23 x 9, 8 bits per pixel"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("no preamble"), std::string::npos) << run.out;
}

TEST(Preamble, ResourceForkPicturesFromTheCorpus) {
  const std::string file = std::string(PICT_CORPUS_DIR) + "/gliderpro/houses/Slumberland/PICT_3000.pict";
  if (!exists(file)) GTEST_SKIP() << "corpus not found: " << file;
  ScratchFolder dir;
  PictRun run = pict({"convert", file, dir / "out.png"});
  ASSERT_EQ(run.status, 0) << run.err;
  const Image image = readImage(dir / "out.png");
  EXPECT_EQ(image.width, 512);
  EXPECT_EQ(image.height, 322);
  EXPECT_GT(coloursOf(image).size(), 8u);
}

}  // namespace
