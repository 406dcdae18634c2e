// The bitmap set-up both stand-in kernels share: it fills in the
// descriptor's size fields and its Windows header, and owns no storage.
#ifndef PICTFILTER_KERNEL_BITMAP_SETUP_H
#define PICTFILTER_KERNEL_BITMAP_SETUP_H

#include <cstdint>

#include "../interface/filter.h"

namespace kernel {

inline void setUpBitmap(BitmapDescriptor *bitmap, int32_t width, int32_t height,
                        int32_t bitsPerPixel) {
  if (bitmap == nullptr) return;
  bitmap->width = width;
  bitmap->height = height;
  bitmap->bitsPerPixel = bitsPerPixel;
  BITMAPINFOHEADER &header = bitmap->bitmapInfo.bmiHeader;
  header.biSize = sizeof(BITMAPINFOHEADER);
  header.biWidth = width;
  header.biHeight = height;
  // Rows padded to 4 bytes; wraps like the 32-bit field it fills.
  uint32_t rowBytes =
      ((static_cast<uint32_t>(width) * static_cast<uint32_t>(bitsPerPixel) + 31u) >> 5) * 4u;
  header.biSizeImage = rowBytes * static_cast<uint32_t>(height);
}

}  // namespace kernel

#endif
