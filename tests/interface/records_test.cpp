// The records that cross the boundary: Windows layouts where the host
// expects them, pointer-sized opaque values, and the load notification.
#include <gtest/gtest.h>

#include <cstddef>

#include "interface/filter.h"

namespace {

TEST(Records, WindowsBitmapHeaderHasItsLayout) {
  EXPECT_EQ(sizeof(BITMAPINFOHEADER), 40u);
  EXPECT_EQ(offsetof(BITMAPINFOHEADER, biWidth), 4u);
  EXPECT_EQ(offsetof(BITMAPINFOHEADER, biPlanes), 12u);
  EXPECT_EQ(offsetof(BITMAPINFOHEADER, biBitCount), 14u);
  EXPECT_EQ(offsetof(BITMAPINFOHEADER, biCompression), 16u);
  EXPECT_EQ(offsetof(BITMAPINFOHEADER, biSizeImage), 20u);
  EXPECT_EQ(offsetof(BITMAPINFOHEADER, biClrImportant), 36u);
  EXPECT_EQ(sizeof(RGBQUAD), 4u);
  EXPECT_EQ(offsetof(RGBQUAD, rgbRed), 2u);
  // The palette follows the header directly.
  EXPECT_EQ(offsetof(BitmapInfo, bmiColors), 40u);
  EXPECT_EQ(sizeof(BitmapInfo), 40u + 256u * 4u);
}

TEST(Records, OpaqueValuesArePointerSized) {
  EXPECT_EQ(sizeof(LoadRequest::rowCallbackData), sizeof(void *));
  EXPECT_EQ(sizeof(SaveRequest::callbackData), sizeof(void *));
  EXPECT_EQ(sizeof(SaveRequest::callbackData2), sizeof(void *));
  EXPECT_EQ(sizeof(FileInfoRequest::fileHandle), 4u);
}

TEST(Records, CompressionNameFits) {
  EXPECT_GE(sizeof(FileInfo::compression), sizeof("Run Length"));
}

TEST(DllMain, ReturnsOneForEveryNotification) {
  for (uint32_t reason : {0u, 1u, 2u, 3u, 0xFFFFFFFFu}) {
    EXPECT_EQ(DllMain(nullptr, reason, nullptr), 1) << reason;
  }
}

}  // namespace
