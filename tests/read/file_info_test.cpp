// fltInfo: the fields it fills for pictures of every depth and frame kind,
// the record left byte for byte as it was on every failure, and a run over
// the real-world sample pictures.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "fake_kernel.h"
#include "interface/filter.h"
#include "picture_builder.h"

namespace {

using build::Bytes;
using fake::kernel;

constexpr uint8_t UNTOUCHED = 0x5A;

FileInfo untouched() {
  FileInfo info;
  std::memset(&info, UNTOUCHED, sizeof info);
  return info;
}

struct Query {
  int32_t result = 0;
  int32_t position = 0;
  FileInfo info = untouched();
};

class FileInfoQuery : public fake::KernelTest {
 protected:
  // Runs fltInfo on a file the test opens and closes itself, as a host does,
  // and checks that fltInfo opened, closed and allocated nothing.
  Query query(const Bytes &bytes) {
    kernel().putFile("p.pict", bytes);
    int32_t file = kernel().openForReading("p.pict");
    const int opens = kernel().opens, closes = kernel().closes, allocs = kernel().allocCalls;
    Query q;
    FileInfoRequest request{file, &q.info};
    q.result = fltInfo(&request);
    EXPECT_EQ(kernel().opens, opens);
    EXPECT_EQ(kernel().closes, closes);
    EXPECT_EQ(kernel().allocCalls, allocs);
    q.position = kernelSeek(file, 0, KERNEL_SEEK_CUR);
    closeHostFile(file);
    return q;
  }
};

// A version-2 picture: header with the frame, DefHilite, Clip, the pixel
// map (its opcode word at 566).
Bytes picture(build::Rect frame, const build::PixMap &map) {
  build::Picture p;
  p.preamble().v2(frame).defHilite().clip(frame).pixMap(map);
  return p.end().bytes;
}

build::PixMap palette(uint16_t pixelSize, uint16_t cmpCount = 1, uint16_t opcode = 0x0098) {
  build::PixMap map = build::palettePixMap(2, 2, 8, {});
  map.opcode = opcode;
  map.pixelSize = pixelSize;
  map.cmpCount = cmpCount;
  return map;
}

build::PixMap direct(uint16_t cmpCount, uint16_t cmpSize) {
  build::PixMap map = build::directPixMap(2, 2);
  map.cmpCount = cmpCount;
  map.cmpSize = cmpSize;
  return map;
}

struct Filled {
  const char *name;
  Bytes bytes;
  int32_t width, height, bitsPerPixel, imageSize, directColor;
  int32_t position;  // planeBytes of the first pixel map
};

TEST_F(FileInfoQuery, FillsTheRecordForEveryDepthAndFrame) {
  const Filled cases[] = {
      {"640 x 480, 8 bits", picture({0, 0, 480, 640}, palette(8)), 640, 480, 8, 307200, 0, 602},
      {"100 x 10, direct 3 x 8", picture({0, 0, 10, 100}, direct(3, 8)), 100, 10, 24, 3000, 1,
       606},
      {"width 1, 1 bit", picture({0, 0, 1, 1}, palette(1)), 1, 1, 1, 4, 0, 602},
      {"width 33, 1 bit", picture({0, 0, 1, 33}, palette(1)), 33, 1, 1, 8, 0, 602},
      {"width 10, 2 bits", picture({0, 0, 3, 10}, palette(2)), 10, 3, 2, 12, 0, 602},
      {"width 9, 4 bits", picture({0, 0, 1, 9}, palette(4)), 9, 1, 4, 8, 0, 602},
      {"width 10, direct 3 x 5", picture({0, 0, 1, 10}, direct(3, 5)), 10, 1, 15, 20, 1, 606},
      {"0x0098 of 16 bits is direct colour", picture({0, 0, 1, 2}, palette(16)), 2, 1, 16, 4, 1,
       602},
      {"0x009A of 1 x 8 is not", picture({0, 0, 1, 2}, direct(1, 8)), 2, 1, 8, 4, 0, 606},
      {"direct 4 x 8", picture({0, 0, 2, 3}, direct(4, 8)), 3, 2, 32, 24, 1, 606},
      {"unpacked BitsRect", picture({0, 0, 2, 8}, palette(8, 1, 0x0090)), 8, 2, 8, 16, 0, 602},
      {"PackBitsRgn, 2 x 4 bits", picture({0, 0, 1, 8}, palette(4, 2, 0x0099)), 8, 1, 8, 8, 0,
       602},
      {"40000 x 40000", picture({0, 0, 0x9C40, 0x9C40}, palette(8)), 40000, 40000, 8,
       1600000000, 0, 602},
      // QuickDraw coordinates are signed: -20, -20, 460, 620 is 640 x 480.
      {"negative origin", picture({0xFFEC, 0xFFEC, 460, 620}, palette(8)), 640, 480, 8, 307200,
       0, 602},
      {"negative frame", picture({0xFF00, 0xFE00, 0xFFFF, 0xFFFF}, palette(8)), 511, 255, 8,
       512 * 255, 0, 602},
      // Inverted frames are not refused: the differences are taken modulo 65536.
      {"inverted frame", picture({100, 200, 50, 100}, palette(8)), 65436, 65486, 8, -9825400, 0,
       602},
      // 32-bit wrapping: these come out as numbers without meaning, never UB.
      {"65535 x 65535, 32 bits", picture({0, 0, 0xFFFF, 0xFFFF}, direct(4, 8)), 65535, 65535,
       32, -524284, 1, 606},
      {"depths 65535 x 65535", picture({0, 0, 1, 0xFFFF}, palette(0xFFFF, 0xFFFF)), 65535, 1,
       -131071, 24576, 0, 602},
  };
  for (const Filled &c : cases) {
    Query q = query(c.bytes);
    ASSERT_EQ(q.result, FLT_OK) << c.name;
    FileInfo expected = untouched();
    expected.format = FORMAT_PICT;
    expected.width = c.width;
    expected.height = c.height;
    expected.bitsPerPixel = c.bitsPerPixel;
    expected.imageSize = c.imageSize;
    std::memcpy(expected.compression, "Run Length", 11);  // the rest untouched
    expected.directColor = c.directColor;
    EXPECT_EQ(q.info.width, c.width) << c.name;
    EXPECT_EQ(q.info.height, c.height) << c.name;
    EXPECT_EQ(q.info.bitsPerPixel, c.bitsPerPixel) << c.name;
    EXPECT_EQ(q.info.imageSize, c.imageSize) << c.name;
    EXPECT_EQ(q.info.directColor, c.directColor) << c.name;
    EXPECT_EQ(std::memcmp(&q.info, &expected, sizeof expected), 0) << c.name;
    EXPECT_EQ(q.position, c.position) << c.name;
  }
}

TEST_F(FileInfoQuery, VersionOnePicture) {
  // Opcodes read in byte pairs from 524: NOP, NOP, then 0x0098.
  build::Picture p;
  p.preamble().v1({0, 0, 3, 5}).u8(0).u8(0).pixMap(palette(4));
  Query q = query(p.bytes);
  ASSERT_EQ(q.result, FLT_OK);
  EXPECT_EQ(q.info.width, 5);
  EXPECT_EQ(q.info.height, 3);
  EXPECT_EQ(q.info.bitsPerPixel, 4);
  EXPECT_EQ(q.info.imageSize, 12);
  EXPECT_EQ(q.position, 526 + 2 + 34);
}

struct Refused {
  const char *name;
  Bytes bytes;
  int32_t result;
};

Bytes headThen(const Bytes &stream) {
  build::Picture p;
  p.preamble().v2({0, 0, 2, 2}).defHilite().raw(stream);
  return p.bytes;
}

TEST_F(FileInfoQuery, LeavesTheRecordUntouchedOnEveryFailure) {
  Bytes cutPixMap = picture({0, 0, 2, 2}, palette(8));
  cutPixMap.resize(566 + 2 + 31);  // inside cmpCount
  const Refused cases[] = {
      {"end of picture first", headThen({0x00, 0xFF}), FLT_END_OF_PICTURE},
      {"QuickTime first", headThen({0x82, 0x00, 0x00, 0x00, 0x00, 0x10}), FLT_ERR_COMPRESSION},
      {"uncompressed QuickTime after a comment",
       headThen({0x00, 0xA0, 0x00, 0x82, 0x82, 0x01}), FLT_ERR_COMPRESSION},
      {"refused opcode", headThen({0x00, 0x70, 0x00, 0x0A}), FLT_ERR_FORMAT},
      {"NOPs to the end of the file", headThen({0, 0, 0, 0}), FLT_ERR_FORMAT},
      {"pixel map cut short", cutPixMap, FLT_ERR_FORMAT},
      {"no version marker", Bytes(600, 0), FLT_ERR_FORMAT},
      {"523 bytes", Bytes(523, 0), FLT_ERR_FORMAT},
      {"empty file", Bytes{}, FLT_ERR_FORMAT},
  };
  for (const Refused &c : cases) {
    Query q = query(c.bytes);
    EXPECT_EQ(q.result, c.result) << c.name;
    FileInfo expected = untouched();
    EXPECT_EQ(std::memcmp(&q.info, &expected, sizeof expected), 0) << c.name;
  }
}

TEST_F(FileInfoQuery, ShortHeaderIsRefusedWithoutScanning) {
  // A version-1 marker, but the file ends before the 12 header bytes are in.
  build::Picture p;
  p.preamble().u16(0).rect({0, 0, 2, 2}).u8(0x11);
  Query q = query(p.bytes);
  EXPECT_EQ(q.result, FLT_ERR_FORMAT);
  EXPECT_EQ(kernel().calls(fake::Op::Read).size(), 1u);
}

// --- The sample pictures ------------------------------------------------

struct Sample {
  std::string file;
  int32_t result, width, height, bitsPerPixel;
};

TEST_F(FileInfoQuery, SamplePictures) {
  const std::string dir = PICT_CORPUS_DIR;
  std::ifstream manifest(dir + "/MANIFEST.tsv");
  if (!manifest) GTEST_SKIP() << "no sample pictures at " << dir;

  // Frames and depths checked by hand against the files' bytes.
  const Sample known[] = {
      {"twelvemonkeys/1.pict", FLT_OK, 622, 437, 8},
      {"twelvemonkeys/VENUS.PCT", FLT_OK, 300, 150, 8},
      {"twelvemonkeys/BLK.PCT", FLT_OK, 200, 144, 24},
      {"twelvemonkeys/mire16.pict", FLT_OK, 64, 64, 15},
      {"twelvemonkeys/food.pct", FLT_OK, 146, 194, 32},
      {"twelvemonkeys/qt_jpeg.pict", FLT_ERR_COMPRESSION, 0, 0, 0},
  };
  size_t knownSeen = 0, files = 0;

  std::string line;
  std::getline(manifest, line);  // column names
  while (std::getline(manifest, line)) {
    std::string name = line.substr(0, line.find('\t'));
    if (name.empty()) continue;
    std::ifstream in(dir + "/" + name, std::ios::binary);
    ASSERT_TRUE(in) << name;
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    kernel().reset();
    Query q = query(bytes);
    ++files;
    EXPECT_TRUE(q.result == FLT_OK || q.result == FLT_END_OF_PICTURE ||
                q.result == FLT_ERR_FORMAT || q.result == FLT_ERR_COMPRESSION)
        << name << ": " << q.result;
    FileInfo blank = untouched();
    if (q.result != FLT_OK) {
      EXPECT_EQ(std::memcmp(&q.info, &blank, sizeof blank), 0) << name;
    }
    for (const Sample &s : known) {
      if (s.file != name) continue;
      ++knownSeen;
      EXPECT_EQ(q.result, s.result) << name;
      if (s.result != FLT_OK) continue;
      EXPECT_EQ(q.info.width, s.width) << name;
      EXPECT_EQ(q.info.height, s.height) << name;
      EXPECT_EQ(q.info.bitsPerPixel, s.bitsPerPixel) << name;
      EXPECT_STREQ(q.info.compression, "Run Length") << name;
    }
    fake::KernelTest::expectBalanced();
  }
  EXPECT_EQ(knownSeen, std::size(known));
  EXPECT_GT(files, 0u);
}

}  // namespace
