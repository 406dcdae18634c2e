// Hostile input through the real `pict`, one table: each row makes its
// inputs, runs a shell line (optionally under an address-space limit) and
// expects an exit status and words on standard error. After every row no
// temporary file may remain, in TMPDIR or beside the outputs. Every row is
// measured (peak memory, time, bytes written to the outputs and the most
// the temporary folder held) and the table is printed; a row at the default
// limits may not pass 64 MiB or hold more in the temporary folder than
// copies of its input.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <zlib.h>

#include "host_test_support.h"
#include "picture_builder.h"

namespace {

using hosttest::Bytes;
using hosttest::ScratchFolder;

// A palette picture whose frame is `frame` and whose one band holds `rows`
// rows of `width` zero pixels.
Bytes picture(build::Rect frame, uint16_t width, uint16_t rows, bool preamble = true) {
  build::Picture p;
  if (preamble) p.preamble();
  p.v2(frame).defHilite().clip(frame).pixMap(build::palettePixMap(width, rows, 8, {{0xFFFF, 0xFFFF, 0xFFFF}, {0, 0, 0}}));
  for (uint16_t y = 0; y < rows; ++y) p.row(width, build::pack(Bytes(width, static_cast<uint8_t>(y % 2))));
  p.end();
  return p.bytes;
}

// A first band whose source rectangle holds no rows, and rows after it.
Bytes emptyBandPicture() {
  build::PixMap map = build::palettePixMap(8, 8, 8, {{0xFFFF, 0xFFFF, 0xFFFF}, {0, 0, 0}});
  map.srcRect.bottom = map.srcRect.top;
  build::Picture p;
  p.preamble().v2({0, 0, 8, 8}).defHilite().pixMap(map);
  for (int y = 0; y < 8; ++y) p.row(8, build::pack(Bytes(8, 1)));
  p.end();
  return p.bytes;
}

Bytes polygonPicture() {
  build::Picture p;
  p.preamble().v2({0, 0, 4, 4}).defHilite().op(0x0070).u16(10).u16(0).u16(0).u16(4).u16(4).end();
  return p.bytes;
}

// 250,000 clip opcodes of length 0, each read as its word and a NOP.
Bytes opcodeRun() {
  Bytes head = picture({0, 0, 4, 4}, 4, 4);
  Bytes run;
  for (int i = 0; i < 250000; ++i) run.insert(run.end(), {0, 1, 0, 0});
  head.insert(head.begin() + 552, run.begin(), run.end());
  return head;
}

uint32_t crc32(const uint8_t *data, size_t size) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void chunk(Bytes &png, const char *type, const Bytes &data) {
  auto u32 = [&png](uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) png.push_back(static_cast<uint8_t>(v >> s));
  };
  u32(static_cast<uint32_t>(data.size()));
  const size_t start = png.size();
  png.insert(png.end(), type, type + 4);
  png.insert(png.end(), data.begin(), data.end());
  u32(crc32(png.data() + start, png.size() - start));
}

// An interlaced 16384 x 16384 grey PNG header with a token of data: its
// size is known before a single row is decoded.
Bytes interlacedPngBomb() {
  Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  chunk(png, "IHDR", {0, 0, 0x40, 0, 0, 0, 0x40, 0, 8, 0, 0, 0, 1});
  chunk(png, "IDAT", {0x78, 0x9C, 0x03, 0x00});
  chunk(png, "IEND", {});
  return png;
}

// A 1-bit palette PNG of one flat colour, as tightly deflated as zlib can.
Bytes flatPng(uint32_t width, uint32_t height) {
  Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  Bytes header;
  for (uint32_t v : {width, height})
    for (int s = 24; s >= 0; s -= 8) header.push_back(static_cast<uint8_t>(v >> s));
  header.insert(header.end(), {1, 3, 0, 0, 0});
  chunk(png, "IHDR", header);
  chunk(png, "PLTE", {0xFF, 0xFF, 0xFF, 0, 0, 0});
  const Bytes raw(static_cast<size_t>(height) * (1 + (width + 7) / 8), 0);
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  Bytes data(size);
  EXPECT_EQ(compress2(data.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 9), Z_OK);
  data.resize(size);
  chunk(png, "IDAT", data);
  chunk(png, "IEND", {});
  return png;
}

// A PNG whose text chunk claims 1.6 GB, and whose file ends a few bytes in.
Bytes pngClaimingHugeText() {
  Bytes png = flatPng(8, 8);
  const Bytes head = {0x65, 0x00, 0x00, 0x00, 'i', 'T', 'X', 't', 'k', 'e', 'y', 0};
  png.insert(png.begin() + 33, head.begin(), head.end());  // after IHDR
  png.resize(33 + head.size());
  return png;
}

// An 8-bit BMP of one palette entry: a bottom-up image with `data` as its
// pixels, run-length coded when `rle`.
Bytes bmp(int32_t width, int32_t height, bool rle, const Bytes &data) {
  Bytes b;
  auto u16 = [&b](uint32_t v) { b.insert(b.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}); };
  auto u32 = [&](uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
  const uint32_t offset = 14 + 40 + 4;
  b.insert(b.end(), {'B', 'M'});
  u32(offset + static_cast<uint32_t>(data.size())), u32(0), u32(offset);
  u32(40), u32(static_cast<uint32_t>(width)), u32(static_cast<uint32_t>(height)), u16(1), u16(8), u32(rle ? 1 : 0);
  u32(static_cast<uint32_t>(data.size())), u32(2835), u32(2835), u32(1), u32(0);
  u32(0);  // the palette: black
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

// A BitsRgn (0x0091) whose mask region claims 9 bytes, one less than the
// least a region has.
Bytes shortRegionPicture() {
  build::Picture p;
  p.preamble().v2({0, 0, 1, 9}).defHilite().clip({0, 0, 1, 9}).op(0x0091).u16(2);
  p.rect({0, 0, 1, 9}).rect({0, 0, 1, 9}).rect({0, 0, 1, 9}).u16(0).u16(9).zeros(7).u8(0xFF).u8(0x80).end();
  return p.bytes;
}

// A QuickTime JPEG picture (opcode 0x8200) whose data is a JPEG start of
// image and `size` zeros, and whose image description and opcode both claim
// `claimed` bytes of it (0: as many as there are).
Bytes quickTimeJpeg(uint32_t claimed, size_t size) {
  Bytes data(size + 2, 0);
  data[0] = 0xFF;
  data[1] = 0xD8;
  const uint16_t width = 16, height = 8;
  build::Picture description;
  description.u32(86).raw({'j', 'p', 'e', 'g'}).zeros(4 + 2 + 2 + 2 + 2 + 4 + 4 + 4);
  description.u16(width).u16(height).u32(0x00480000).u32(0x00480000);
  description.u32(claimed != 0 ? claimed : static_cast<uint32_t>(data.size())).u16(1).zeros(32).u16(24).u16(0xFFFF);
  build::Picture body;
  body.u16(0).zeros(36).u32(0).rect({0, 0, 0, 0}).u16(0).rect({0, 0, height, width}).u32(0).u32(0);
  body.raw(description.bytes).raw(data);
  build::Picture p;
  p.preamble().v2({0, 0, height, width}).op(0x8200);
  p.u32(claimed != 0 ? claimed : static_cast<uint32_t>(body.size())).raw(body.bytes);
  return p.evenPad().end().bytes;
}

void put(const ScratchFolder &dir, const std::string &name, const Bytes &bytes) { hosttest::writeFile(dir / name, bytes); }

struct Row {
  const char *name;
  std::function<void(const ScratchFolder &)> make;  // inputs, in the scratch folder
  std::string shell;                                // run there, with $PICT
  long addressSpaceKb;                              // ulimit -v, or 0
  int status;
  const char *message;                              // on standard error, or ""
  std::function<void(const ScratchFolder &)> check; // more, or empty
  bool measured = true;  // at the default limits: held to the memory and temporary-bytes bounds
};

// What one run cost.
struct Cost {
  int status = 0;
  double seconds = 0;
  long peakKb = 0;           // the largest resident set of the shell and what it ran
  uintmax_t tempBytes = 0;   // the most the temporary folder held, sampled as it ran
  uintmax_t outputBytes = 0; // files in the scratch folder named out*, after the run
};

uintmax_t bytesUnder(const std::string &folder) {
  std::error_code error;
  uintmax_t total = 0;
  for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::error_code sizeError;
    if (it->is_regular_file(sizeError)) {
      const uintmax_t size = it->file_size(sizeError);
      if (!sizeError) total += size;
    }
  }
  return total;
}

// Runs `command` with /bin/sh, sampling the temporary folder until it ends.
Cost run(const std::string &command, const std::string &tempFolder) {
  Cost cost;
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = ::fork();
  if (child == 0) {
    ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char *>(nullptr));
    ::_exit(127);
  }
  EXPECT_GT(child, 0);
  int raw = 0;
  struct rusage usage {};
  for (;;) {
    const pid_t done = ::wait4(child, &raw, WNOHANG, &usage);
    if (done == child || done < 0) break;
    cost.tempBytes = std::max(cost.tempBytes, bytesUnder(tempFolder));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  cost.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  cost.peakKb = usage.ru_maxrss;
  cost.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  return cost;
}

uintmax_t outputBytes(const std::string &folder) {
  uintmax_t total = 0;
  std::error_code error;
  for (const auto &entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("out", 0) == 0 && name != "out.txt")
      total += entry.is_directory() ? bytesUnder(entry.path().string()) : entry.file_size(error);
  }
  return total;
}

// Everything the row made for itself: its inputs.
uintmax_t inputBytes(const std::string &folder) {
  uintmax_t total = 0;
  std::error_code error;
  for (const auto &entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("out", 0) == 0 || name == "err.txt" || name == "tmp") continue;
    std::error_code sizeError;
    total += entry.is_directory(sizeError) ? bytesUnder(entry.path().string()) : entry.file_size(sizeError);
  }
  return total;
}

std::string slurp(const std::string &path) {
  const Bytes bytes = hosttest::exists(path) ? hosttest::readFile(path) : Bytes{};
  return std::string(bytes.begin(), bytes.end());
}

// Names that a temporary file has: ours beside a target, or anything left
// in the run's TMPDIR.
std::vector<std::string> leftovers(const ScratchFolder &dir) {
  std::vector<std::string> found;
  std::string command = "cd '" + dir.path() + "' && find . -name '.*.[!.][!.][!.][!.][!.][!.]' -o -path './tmp/*' > ../leftovers-" +
                        std::to_string(::getpid());
  EXPECT_EQ(std::system(command.c_str()), 0);
  const std::string list = dir.path() + "/../leftovers-" + std::to_string(::getpid());
  std::string text = slurp(list);
  std::remove(list.c_str());
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    found.push_back(text.substr(start, end - start));
  return found;
}

unsigned modeOf(const std::string &path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777u;
}

bool sanitized() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return true;
#endif
#endif
  return false;
}

const std::string BIG = "--max-pixels=300000000";

const Row ROWS[] = {
    // Pixels in proportion to the input, a budget for whole images, and out
    // of memory as status 9 with nothing left behind.
    {"picture bomb to picture", [](auto &d) { put(d, "bomb.pict", picture({0, 0, 16384, 16384}, 16384, 1)); },
     "\"$PICT\" convert bomb.pict out.pict", 900000, 7, "more than its data can fill", {}},
    {"picture bomb to PPM", [](auto &d) { put(d, "bomb.pict", picture({0, 0, 16384, 16384}, 16384, 1)); },
     "\"$PICT\" convert bomb.pict out.ppm", 0, 7, "give --max-pixels to convert it anyway",
     [](auto &d) { EXPECT_FALSE(hosttest::exists(d / "out.ppm")); }},
    {"picture bomb over the budget", [](auto &d) { put(d, "bomb.pict", picture({0, 0, 16384, 16384}, 16384, 1)); },
     "\"$PICT\" convert " + BIG + " bomb.pict out.pict", 0, 7, "over --max-memory 256 MiB", {}},
    {"picture bomb out of memory", [](auto &d) { put(d, "bomb.pict", picture({0, 0, 16384, 16384}, 16384, 1)); },
     "\"$PICT\" convert " + BIG + " --max-memory 4G bomb.pict out.pict", 900000, 9, "out of memory", {}},
    {"interlaced PNG bomb", [](auto &d) { put(d, "bomb.png", interlacedPngBomb()); },
     "\"$PICT\" convert bomb.png out.pict", 900000, 7, "more than its data can fill", {}},
    {"interlaced PNG over the budget", [](auto &d) { put(d, "bomb.png", interlacedPngBomb()); },
     "\"$PICT\" convert " + BIG + " bomb.png out.pict", 0, 7, "interlaced image of 16384 x 16384", {}},
    {"interlaced PNG out of memory", [](auto &d) { put(d, "bomb.png", interlacedPngBomb()); },
     "\"$PICT\" convert " + BIG + " --max-memory 4G bomb.png out.png", 900000, 9, "out of memory", {}},
    {"a picture that fills its frame", [](auto &d) { put(d, "in.pict", picture({0, 0, 300, 700}, 700, 300)); },
     "\"$PICT\" convert in.pict out.pict", 900000, 0, "", {}},
    {"opcode run", [](auto &d) { put(d, "run.pict", opcodeRun()); }, "\"$PICT\" convert run.pict out.png", 0, 0, "",
     {}},
    // Sizes a file claims, checked against the file and the budget before
    // they size a buffer; packing as tight as the format's own is accepted.
    {"BMP claiming 2^31 pixels a row", [](auto &d) { put(d, "in.bmp", bmp(2113929221, 1, false, Bytes(52, 0))); },
     "\"$PICT\" convert --max-pixels 4000000000 --max-memory 1M in.bmp out.png", 300000, 5,
     "damaged BMP: file ends inside the pixel data", {}},
    {"RLE8 BMP 2^28 wide", [](auto &d) { put(d, "in.bmp", bmp(1 << 28, 1, true, {0, 1})); },
     "\"$PICT\" convert in.bmp out.png", 300000, 7, "rows of 268435456 pixels needs", {}},
    {"RLE8 BMP of end-of-line codes", [](auto &d) { put(d, "in.bmp", bmp(1, 200000, true, Bytes(400000, 0))); },
     "\"$PICT\" convert --max-memory 3M in.bmp out.png", 0, 7,
     "the row starts of the run-length data needs 4 MiB of memory (5 MiB in all), over --max-memory 3 MiB", {}},
    {"flat 1-bit PNG of 4000 x 3000", [](auto &d) { put(d, "in.png", flatPng(4000, 3000)); },
     "\"$PICT\" convert in.png out.pict", 0, 0, "", {}},
    {"PNG text chunk claiming 1.6 GB", [](auto &d) { put(d, "in.png", pngClaimingHugeText()); },
     "\"$PICT\" convert in.png out.bmp", 0, 5, "damaged PNG", {}},
    {"a budget below any conversion's", [](auto &d) { put(d, "in.png", flatPng(8, 8)); },
     "\"$PICT\" convert --max-memory 1 in.png out.pict", 0, 7,
     "a conversion needs 1 MiB of memory, over --max-memory 1 byte", {}},
    {"QuickTime JPEG claiming 4 GB", [](auto &d) { put(d, "in.pict", quickTimeJpeg(0xFFFFFF00u, 600)); },
     "\"$PICT\" info in.pict; test $? = 5 && \"$PICT\" convert in.pict out.png", 300000, 5,
     "file ends inside CompressedQuickTime", {}},
    {"QuickTime JPEG that does not decode", [](auto &d) { put(d, "in.pict", quickTimeJpeg(0, 600)); },
     "\"$PICT\" convert in.pict out.png", 0, 5, "damaged QuickTime JPEG image: JPEG data:",
     [](auto &d) { EXPECT_FALSE(hosttest::exists(d / "out.png")); }},
    {"info refuses what convert refuses", [](auto &d) { put(d, "in.pict", shortRegionPicture()); },
     "\"$PICT\" convert in.pict out.png; c=$?; \"$PICT\" info in.pict; test $? = $c && exit $c", 0, 6,
     "picture of a kind the filter cannot load", {}},

    // Inputs that are not regular files.
    {"FIFO", [](auto &d) { put(d, "pic.pict", picture({0, 0, 8, 8}, 8, 8)); },
     "mkfifo in.pict && (cat pic.pict > in.pict &) && timeout 30 \"$PICT\" convert in.pict out.png", 0, 0, "",
     [](auto &d) { EXPECT_TRUE(hosttest::exists(d / "out.png")); }},
    {"FIFO info", [](auto &d) { put(d, "pic.pict", picture({0, 0, 8, 8}, 8, 8)); },
     "mkfifo in.pict && (cat pic.pict > in.pict &) && timeout 30 \"$PICT\" info in.pict", 0, 0, "", {}},
    {"standard input", [](auto &d) { put(d, "pic.pict", picture({0, 0, 8, 8}, 8, 8)); },
     "\"$PICT\" convert - out.png < pic.pict", 0, 0, "", {}},
    {"/dev/stdin from a pipe", [](auto &d) { put(d, "pic.pict", picture({0, 0, 8, 8}, 8, 8, false)); },
     "cat pic.pict | \"$PICT\" convert /dev/stdin out.png", 0, 0, "", {}},
    {"standard input over the budget", {}, "head -c 3000000 /dev/zero | \"$PICT\" convert --max-memory 1M - out.png",
     0, 7, "holds more than 1048576 bytes", {}, false},
    {"a folder", [](auto &d) { ::mkdir((d / "in.pict").c_str(), 0700); }, "\"$PICT\" convert in.pict out.png", 0, 4,
     "is a folder", {}},

    // Clean-up that cannot run out: an interrupted batch of 600, each with
    // a copy given a preamble and an output being written.
    {"600 jobs interrupted",
     [](auto &d) {
       ::mkdir((d / "in").c_str(), 0700);
       const Bytes bare = picture({0, 0, 600, 600}, 600, 600, false);
       for (int i = 0; i < 600; ++i) put(d, "in/p" + std::to_string(i) + ".pict", bare);
     },
     "env --default-signal=INT \"$PICT\" convert -q --to png -j 600 -o out in/*.pict & p=$!; "
     "until [ -n \"$(ls out 2>/dev/null)\" ]; do sleep 0.01; done; kill -INT $p; wait $p",
     0, 130, "", {}},

    // Frames read as QuickDraw means them.
    {"frame top 1 bottom 0", [](auto &d) { put(d, "in.pict", picture({1, 0, 0, 4}, 4, 1)); },
     "\"$PICT\" convert in.pict out.png", 0, 5, "bottom above top", {}},
    {"frame 10,10,0,0", [](auto &d) { put(d, "in.pict", picture({10, 10, 0, 0}, 1, 1)); },
     "\"$PICT\" info in.pict", 0, 5, "picture frame is reversed", {}},
    {"negative origin", [](auto &d) { put(d, "in.pict", picture({0xFFF6, 0xFFF6, 6, 6}, 16, 16)); },
     "\"$PICT\" info in.pict", 0, 0, "", {}},

    // Messages that say what was found.
    {"polygon, module alone", [](auto &d) { put(d, "in.pict", polygonPicture()); },
     "\"$PICT\" convert --render never in.pict out.png", 0, 6, "opcode 0x0070 (a polygon) at offset 554", {}},
    {"polygon, rendered", [](auto &d) { put(d, "in.pict", polygonPicture()); }, "\"$PICT\" convert in.pict out.png",
     0, 0, "", {}},
    {"first band of no rows", [](auto &d) { put(d, "in.pict", emptyBandPicture()); },
     "\"$PICT\" convert --render never in.pict out.png", 0, 5, "its first pixel map holds no rows", {}},
    {"PNG cut in its signature", [](auto &d) { put(d, "in.png", {0x89, 'P', 'N', 'G', 0x0D}); },
     "\"$PICT\" convert in.png out.pict", 0, 5, "inside its 8-byte signature", {}},
    {"PNG cut in its header",
     [](auto &d) {
       Bytes png = interlacedPngBomb();
       png.resize(20);
       put(d, "in.png", png);
     },
     "\"$PICT\" convert in.png out.pict", 0, 5, "file ends inside its header", {}},

    // Targets replaced as cp replaces them.
    {"0600 target",
     [](auto &d) {
       put(d, "out.png", {'o', 'l', 'd'});
       ::chmod((d / "out.png").c_str(), 0600);
       put(d, "in.pict", picture({0, 0, 8, 8}, 8, 8));
     },
     "\"$PICT\" convert in.pict out.png", 0, 0, "",
     [](auto &d) {
       EXPECT_EQ(modeOf(d / "out.png"), 0600u);
       EXPECT_GT(hosttest::readFile(d / "out.png").size(), 3u);
     }},
    {"symlink target",
     [](auto &d) {
       put(d, "real.png", {'o', 'l', 'd'});
       ::chmod((d / "real.png").c_str(), 0640);
       EXPECT_EQ(::symlink("real.png", (d / "link.png").c_str()), 0);
       put(d, "in.pict", picture({0, 0, 8, 8}, 8, 8));
     },
     "\"$PICT\" convert in.pict link.png", 0, 0, "",
     [](auto &d) {
       struct stat status {};
       ASSERT_EQ(::lstat((d / "link.png").c_str(), &status), 0);
       EXPECT_TRUE(S_ISLNK(status.st_mode)) << "the link stays a link";
       EXPECT_EQ(modeOf(d / "real.png"), 0640u);
       EXPECT_EQ(hosttest::readImage(d / "real.png").width, 8);
     }},
    {"a target name of 255 bytes", [](auto &d) { put(d, "in.pict", picture({0, 0, 8, 8}, 8, 8)); },
     "\"$PICT\" convert in.pict " + std::string(251, 'n') + ".png", 0, 0, "",
     [](auto &d) { EXPECT_EQ(hosttest::readImage(d / (std::string(251, 'n') + ".png")).width, 8); }},
    {"a target name of 250 bytes in UTF-8", [](auto &d) { put(d, "in.pict", picture({0, 0, 8, 8}, 8, 8)); },
     [] {
       std::string name;
       for (int i = 0; i < 82; ++i) name += "\xE2\x98\x80";  // U+2600, three bytes each
       return "\"$PICT\" convert in.pict " + name + ".bmp && test -s " + name + ".bmp";
     }(),
     0, 0, "", {}},
    {"a batch of long names",
     [](auto &d) {
       ::mkdir((d / "in").c_str(), 0700);
       for (char c : std::string("abc")) put(d, "in/" + std::string(250, c) + ".pict", picture({0, 0, 8, 8}, 8, 8));
     },
     "\"$PICT\" convert -q --to png -o out in/*.pict && test $(ls out/in | wc -l) = 3", 0, 0, "", {}},
    {"a device target", [](auto &d) { put(d, "in.pict", picture({0, 0, 8, 8}, 8, 8)); },
     "\"$PICT\" convert in.pict /dev/null --to ppm && \"$PICT\" convert in.pict /dev/null --to pict && test -c /dev/null",
     0, 0, "", {}},
};

TEST(HostileInput, EveryRowEndsCleanly) {
  std::printf("%-40s %4s %10s %13s %16s %17s\n", "row", "exit", "time", "peak", "output", "temporary");
  for (const Row &row : ROWS) {
    SCOPED_TRACE(row.name);
    if (row.addressSpaceKb != 0 && sanitized()) continue;  // the sanitizer's shadow memory needs the space
    ScratchFolder dir;
    ::mkdir((dir / "tmp").c_str(), 0700);
    if (row.make) row.make(dir);
    std::string line = row.shell;
    if (row.addressSpaceKb != 0) line = "ulimit -v " + std::to_string(row.addressSpaceKb) + "; " + line;
    const std::string command = "cd '" + dir.path() + "' && PICT='" + PICT_PROGRAM + "' TMPDIR='" + (dir / "tmp") +
                                "' sh -c '" + [&] {
                                  std::string quoted;
                                  for (char c : line) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
                                  return quoted;
                                }() + "' > out.txt 2> err.txt < /dev/null";
    const uintmax_t input = inputBytes(dir.path());
    Cost cost = run(command, dir / "tmp");
    cost.outputBytes = outputBytes(dir.path());
    const int status = cost.status;
    const std::string err = slurp(dir / "err.txt");
    EXPECT_EQ(status, row.status) << err;
    std::printf("%-40s %4d %8.3f s %9.1f MiB %12ju B out %12ju B temp\n", row.name, status, cost.seconds,
                static_cast<double>(cost.peakKb) / 1024.0, cost.outputBytes, cost.tempBytes);
    if (row.measured && row.addressSpaceKb == 0) {
      if (!sanitized()) {
        EXPECT_LE(cost.peakKb, 64 * 1024) << "peak memory over 64 MiB";
      }
      // At most a pipe's spooled copy and a copy given the preamble a bare picture lacks.
      EXPECT_LE(cost.tempBytes, 2 * input + 512) << "the temporary folder held more than copies of the input";
    }
    if (*row.message != 0) {
      EXPECT_NE(err.find(row.message), std::string::npos) << err;
    }
    EXPECT_EQ(leftovers(dir), std::vector<std::string>{}) << "temporary files remain";
    if (row.check) row.check(dir);
  }
}

}  // namespace
