// Pixel-map header from planeBytes on: pmTable, pmReserved, the colour table
// (palette pixel maps only), srcRect, dstRect and mode. Data the load does
// not need is passed over with relative seeks.
#include "pixmap_header.h"

#include "../format/big_endian.h"
#include "../format/read_exactly.h"
#include "../interface/kernel.h"

namespace pict {

int32_t readPixMapHeader(int32_t file, int32_t fileDepth, bool keepColourTable,
                         Palette &palette, int32_t &bandRows) {
  int32_t paletteCount = 0;
  if (fileDepth > 8) {
    kernelSeek(file, 12, KERNEL_SEEK_CUR);  // planeBytes, pmTable, pmReserved
  } else {
    kernelSeek(file, 16, KERNEL_SEEK_CUR);  // ... and ctSeed
    uint8_t head[4];  // ctFlags, ctSize
    if (!readExactly(file, head, 4)) return FLT_ERR_FORMAT;
    uint32_t entries = readBig16(head + 2) + 1;  // 1 to 65536
    if (keepColourTable) {
      // The host's palette holds 256 entries; a larger table gives its first
      // 256, and the rest are passed over like a later band's table.
      uint32_t kept = entries < PALETTE_ENTRIES ? entries : PALETTE_ENTRIES;
      for (uint32_t i = 0; i < kept; ++i) {
        uint8_t entry[8];  // value, red, green, blue
        if (!readExactly(file, entry, 8)) return FLT_ERR_FORMAT;
        palette.entries[i] = PaletteEntry{entry[2], entry[4], entry[6]};
      }
      if (entries > kept) kernelSeek(file, static_cast<int32_t>(8 * (entries - kept)), KERNEL_SEEK_CUR);
      paletteCount = static_cast<int32_t>(kept);
    } else {
      kernelSeek(file, static_cast<int32_t>(8 * entries), KERNEL_SEEK_CUR);
    }
  }

  uint8_t top[2], bottom[2];
  if (!readExactly(file, top, 2)) return FLT_ERR_FORMAT;
  kernelSeek(file, 2, KERNEL_SEEK_CUR);  // left
  if (!readExactly(file, bottom, 2)) return FLT_ERR_FORMAT;
  kernelSeek(file, 12, KERNEL_SEEK_CUR);  // right, dstRect, mode
  bandRows = static_cast<int32_t>(readBig16(bottom)) - static_cast<int32_t>(readBig16(top));
  if (keepColourTable) palette.count = paletteCount;
  return FLT_OK;
}

void storePalette(BitmapDescriptor *bitmap, const Palette &palette) {
  bitmap->flags |= FLT_BITMAP_PALETTE;
  RGBQUAD *colours = bitmap->bitmapInfo.bmiColors;
  for (int32_t i = 0; i < palette.count; ++i) {
    colours[i].rgbBlue = palette.entries[i].blue;
    colours[i].rgbGreen = palette.entries[i].green;
    colours[i].rgbRed = palette.entries[i].red;
  }
  bitmap->colorsUsed = palette.count;
  kernelPaletteNotice(bitmap);
}

}  // namespace pict
