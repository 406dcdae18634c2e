// The head of every picture the module writes: 512-byte preamble, version-2
// header, DefHilite, a rectangular clip region and one pixel-map opcode
// (PackBitsRect with a colour table for 1, 4 and 8 bits per pixel,
// DirectBitsRect with three 8-bit planes for 24) up to its transfer mode.
#ifndef PICTFILTER_PICTURE_LAYOUT_H
#define PICTFILTER_PICTURE_LAYOUT_H

#include <cstdint>

#include "../interface/filter.h"

namespace pict {

// The save driver's output buffer; the head always fits in it.
constexpr int32_t WRITE_BUFFER_SIZE = 32767;

// Offset of the first row of a direct picture, and of a palette picture
// without its colour entries (8 bytes each).
constexpr int32_t DIRECT_HEAD_LENGTH = 636;
constexpr int32_t PALETTE_HEAD_LENGTH = 640;

// Writes the head for the working bitmap into writeBuffer, which must be
// all zeros (fields that are 0 are not written), and returns its length,
// the offset of the first row. For 1, 4 and 8 bits per pixel colorsUsed
// must lie in 1 to 256. Width and height are written as their low 16 bits.
int32_t buildPictureHeader(int32_t bitsPerPixel, const BitmapDescriptor &workBitmap,
                           int32_t rowLength, uint8_t *writeBuffer);

}  // namespace pict

#endif
