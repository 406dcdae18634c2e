// The picture header: which bytes decide the version, where the file is
// left, and what a short file gives.
#include <gtest/gtest.h>

#include "fake_kernel.h"
#include "picture_builder.h"
#include "read/picture_header.h"

namespace {

using build::Bytes;
using fake::kernel;

class PictureHeader : public fake::KernelTest {
 protected:
  // Runs readPictureHeader on the bytes; returns the result and the position.
  std::pair<int32_t, int32_t> read(const Bytes &bytes, pict::PictureFrame &frame) {
    kernel().putFile("p.pict", bytes);
    int32_t file = kernel().openForReading("p.pict");
    kernelSeek(file, 100, KERNEL_SEEK_SET);  // the position on entry does not matter
    int32_t result = pict::readPictureHeader(file, frame);
    int32_t position = kernelSeek(file, 0, KERNEL_SEEK_CUR);
    closeHostFile(file);
    return {result, position};
  }
};

// 512 zero bytes, picSize, a frame, then the given bytes from offset 522.
Bytes header(const Bytes &from522, size_t totalSize = 0) {
  build::Picture p;
  p.preamble().u16(0).rect({0, 0, 480, 640}).raw(from522);
  if (p.size() < totalSize) p.zeros(totalSize - p.size());
  if (totalSize) p.bytes.resize(totalSize);
  return p.bytes;
}

struct Case {
  const char *name;
  Bytes bytes;
  int32_t result;
  int32_t position;
};

TEST_F(PictureHeader, VersionMarkersAndWhereTheFileIsLeft) {
  const Case cases[] = {
      {"version 1", header({0x11, 0x01}), FLT_OK, 524},
      {"version 1 with opcodes", header({0x11, 0x01, 0x00, 0xFF}), FLT_OK, 524},
      {"version 2", header({0x00, 0x11, 0x02, 0xFF, 0x0C, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}, 600),
       FLT_OK, 552},
      {"version 2, extended header word",
       header({0x00, 0x11, 0x02, 0xFF, 0x0C, 0x00, 0xFF, 0xFE, 0x00, 0x00}, 600), FLT_OK, 552},
      {"version 2 ending at 532", header({0x00, 0x11, 0x02, 0xFF, 0x0C, 0x00, 0, 0, 0, 0}),
       FLT_OK, 552},
      {"HeaderOp 0x0C01", header({0x00, 0x11, 0x02, 0xFF, 0x0C, 0x01}, 600), FLT_ERR_FORMAT, 532},
      {"Version operand 0x02FE", header({0x00, 0x11, 0x02, 0xFE, 0x0C, 0x00}, 600),
       FLT_ERR_FORMAT, 532},
      {"no marker", header({0x12, 0x34}, 600), FLT_ERR_FORMAT, 532},
      {"version-1 opcode, version 2", header({0x11, 0x02}, 600), FLT_ERR_FORMAT, 532},
      {"version 2 in a file of 530 bytes", header({0x00, 0x11, 0x02, 0xFF, 0x0C, 0x00}, 530),
       FLT_ERR_FORMAT, 530},
      {"523 bytes", header({0x11}), FLT_ERR_FORMAT, 523},
      {"512 bytes", Bytes(512, 0), FLT_ERR_FORMAT, 512},
      {"empty", Bytes{}, FLT_ERR_FORMAT, 512},
  };
  for (const Case &c : cases) {
    pict::PictureFrame frame;
    auto [result, position] = read(c.bytes, frame);
    EXPECT_EQ(result, c.result) << c.name;
    EXPECT_EQ(position, c.position) << c.name;
  }
}

TEST_F(PictureHeader, ReadsTwelveBytesThenEightOnlyWhenNotVersion1) {
  pict::PictureFrame frame;
  read(header({0x11, 0x01}), frame);
  EXPECT_EQ(kernel().calls(fake::Op::Read).size(), 1u);
  EXPECT_EQ(kernel().calls(fake::Op::Read)[0].a, 12);

  kernel().log.clear();
  read(header({0x00, 0x11, 0x02, 0xFF, 0x0C, 0x00}, 600), frame);
  auto reads = kernel().calls(fake::Op::Read);
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_EQ(reads[1].a, 8);
}

TEST_F(PictureHeader, FrameIsFourUnsignedCoordinates) {
  struct FrameCase {
    build::Rect stored;
    pict::PictureFrame expected;
  };
  const FrameCase cases[] = {
      {{0, 0, 480, 640}, {0, 0, 480, 640}},
      {{0, 0, 0x9C40, 0x9C40}, {0, 0, 40000, 40000}},
      {{0xFFF6, 0xFFEC, 460, 620}, {65526, 65516, 460, 620}},
      {{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}, {65535, 65535, 65535, 65535}},
  };
  for (const FrameCase &c : cases) {
    build::Picture p;
    p.preamble().u16(0x1234).rect(c.stored).u8(0x11).u8(0x01);
    pict::PictureFrame frame;
    ASSERT_EQ(read(p.bytes, frame).first, FLT_OK);
    EXPECT_EQ(frame.top, c.expected.top);
    EXPECT_EQ(frame.left, c.expected.left);
    EXPECT_EQ(frame.bottom, c.expected.bottom);
    EXPECT_EQ(frame.right, c.expected.right);
  }
}

TEST_F(PictureHeader, FrameIsLeftAloneOnFailure) {
  pict::PictureFrame frame{1, 2, 3, 4};
  build::Picture p;
  p.preamble().u16(0).rect({9, 9, 9, 9}).u16(0x1234).zeros(40);
  ASSERT_EQ(read(p.bytes, frame).first, FLT_ERR_FORMAT);
  EXPECT_EQ(frame.top, 1);
  EXPECT_EQ(frame.right, 4);
}

}  // namespace
