// The rest of a pixel map's header after the scanner's stop: the colour
// table of a palette picture and the source rectangle, whose height is the
// number of rows the band holds. Also stores a palette into a host bitmap.
#ifndef PICTFILTER_PIXMAP_HEADER_H
#define PICTFILTER_PIXMAP_HEADER_H

#include <cstdint>

#include "../interface/filter.h"

namespace pict {

// The most palette entries a host bitmap holds.
constexpr int32_t PALETTE_ENTRIES = 256;

struct PaletteEntry {
  uint8_t red;
  uint8_t green;
  uint8_t blue;
};

struct Palette {
  int32_t count = 0;  // 0 for a direct-colour picture, else 1 to 256
  PaletteEntry entries[PALETTE_ENTRIES];
};

// Reads from planeBytes to mode, leaving the file at the band's first packed
// row. A file depth above 8 means a direct pixel map (no colour table).
// With keepColourTable the table is read into `palette` (the first 256
// entries; the rest are passed over), its count set only on FLT_OK;
// without, it is passed over and `palette` is not touched. bandRows =
// srcRect bottom - top (may be negative), written only on FLT_OK. FLT_OK, or
// FLT_ERR_FORMAT when the colour table or the source rectangle is cut short
// by the end of the file.
int32_t readPixMapHeader(int32_t file, int32_t fileDepth, bool keepColourTable,
                         Palette &palette, int32_t &bandRows);

// Writes the palette into the bitmap (flags bit, bmiColors, colorsUsed) and
// gives the kernel's palette notice.
void storePalette(BitmapDescriptor *bitmap, const Palette &palette);

}  // namespace pict

#endif
