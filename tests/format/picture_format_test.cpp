// The format facts shared by reading, writing and the host: row lengths at
// each depth, and the widest picture a save can describe.
#include <gtest/gtest.h>

#include <cstdint>

#include "format/picture_format.h"

namespace {

TEST(RowLength, ByDepthUnpaddedFor64BitWidths) {
  struct Case {
    int32_t depth;
    int64_t width, length;
  };
  const Case cases[] = {
      {1, 0, 0},       {1, 1, 1},          {1, 8, 1},       {1, 9, 2},         {1, 2001, 251},
      {1, 65535, 8192}, {4, 1, 1},         {4, 2, 1},       {4, 5, 3},         {4, 501, 251},
      {4, 65535, 32768}, {8, 250, 250},    {8, 251, 251},   {24, 70, 210},     {24, 84, 252},
      {32, 63, 252},   {24, 0, 0},         {8, -5, -5},
      {32, INT32_MAX, 4 * int64_t{INT32_MAX}}, {1, INT32_MAX, (int64_t{INT32_MAX} + 7) / 8},
  };
  for (const Case &c : cases) {
    int64_t length = -99;
    ASSERT_TRUE(pict::rowLength(c.depth, c.width, length)) << c.depth << "/" << c.width;
    EXPECT_EQ(length, c.length) << c.depth << "/" << c.width;
  }
  // No silent stand-in for a depth the format does not store.
  for (int32_t depth : {0, 2, 3, 15, 16, 31, 33, -8}) {
    int64_t length = -99;
    EXPECT_FALSE(pict::rowLength(depth, 10, length)) << depth;
    EXPECT_EQ(length, -99);
  }
}

TEST(WidestSavedWidth, LargestWidthWhoseRowAndFrameFit) {
  struct Case {
    int32_t depth, widest;
  };
  // 4 bits stop one short of 65535: that row would be 32768 bytes.
  const Case cases[] = {{1, 65535}, {4, 65534}, {8, 32767}, {24, 8191}};
  for (const Case &c : cases) {
    EXPECT_EQ(pict::widestSavedWidth(c.depth), c.widest) << c.depth;
    int64_t length = 0;
    ASSERT_TRUE(pict::rowLength(c.depth, c.widest, length));
    // rowBytes: the row itself, or four bytes a pixel for 24 bits.
    EXPECT_LT(c.depth == 24 ? 4 * int64_t{c.widest} : length, 0x8000) << c.depth;
  }
  for (int32_t depth : {0, 2, 16, 32}) EXPECT_EQ(pict::widestSavedWidth(depth), 0) << depth;
}

}  // namespace
