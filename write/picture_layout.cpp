// Builds the fixed head of a written picture in the output buffer. Fields
// that are 0 are left to the zero-filled buffer.
#include "picture_layout.h"

#include <cstring>

#include "../format/big_endian.h"
#include "../format/picture_format.h"

namespace pict {

namespace {

constexpr uint32_t RESOLUTION_72_DPI = 0x00480000;  // 72.0 as 16.16 fixed point

// top 0, left 0, bottom h, right w
void writeBounds(uint8_t *at, uint32_t height, uint32_t width) {
  writeBig16(at + 4, height);
  writeBig16(at + 6, width);
}

// Colour components go from 8 to 16 bits by repeating the byte (c * 257).
void writeComponent(uint8_t *at, uint8_t value) {
  at[0] = value;
  at[1] = value;
}

}  // namespace

int32_t buildPictureHeader(int32_t bitsPerPixel, const BitmapDescriptor &workBitmap,
                           int32_t rowLength, uint8_t *out) {
  const uint32_t w = static_cast<uint32_t>(workBitmap.width) & 0xFFFF;
  const uint32_t h = static_cast<uint32_t>(workBitmap.height) & 0xFFFF;
  const bool direct = bitsPerPixel == 24;

  // Preamble (0 to 511) and picSize (512) stay 0.
  writeBounds(out + 514, h, w);   // picFrame
  // VersionOp, Version 2 and HeaderOp at 522
  std::memcpy(out + PREAMBLE_SIZE + VERSION_MARKER_OFFSET, VERSION2_MARKER, sizeof VERSION2_MARKER);
  writeBig32(out + 528, 0xFFFFFFFF);
  writeBig16(out + 540, w);  // bounding box right, w.0
  writeBig16(out + 544, h);  // bounding box bottom, h.0
  writeBig16(out + 552, 0x001E);  // DefHilite
  writeBig16(out + 554, 0x0001);  // Clip
  writeBig16(out + 556, 10);      // region size: a rectangle only
  writeBounds(out + 558, h, w);
  writeBig16(out + 566, direct ? 0x009A : 0x0098);

  if (direct) {
    writeBig32(out + 568, 0x000000FF);  // baseAddr
    // rowBytes describes a 32-bit pixel row even though three planes are packed.
    writeBig16(out + 572, 4u * static_cast<uint32_t>(rowLength / 3) + 0x8000);
    writeBounds(out + 574, h, w);
    writeBig16(out + 584, 4);  // packType: planes without the fourth channel
    writeBig32(out + 590, RESOLUTION_72_DPI);
    writeBig32(out + 594, RESOLUTION_72_DPI);
    writeBig16(out + 598, 16);  // pixelType: direct
    writeBig16(out + 600, 32);  // pixelSize
    writeBig16(out + 602, 3);   // cmpCount
    writeBig16(out + 604, 8);   // cmpSize
    writeBounds(out + 618, h, w);  // srcRect
    writeBounds(out + 626, h, w);  // dstRect
    return DIRECT_HEAD_LENGTH;     // mode (634) stays 0: source copy
  }

  const uint32_t depth = static_cast<uint32_t>(bitsPerPixel);
  writeBig16(out + 568, static_cast<uint32_t>(rowLength) + 0x8000);
  writeBounds(out + 570, h, w);
  writeBig32(out + 586, RESOLUTION_72_DPI);
  writeBig32(out + 590, RESOLUTION_72_DPI);
  writeBig16(out + 596, depth);  // pixelSize
  writeBig16(out + 598, 1);      // cmpCount
  writeBig16(out + 600, depth);  // cmpSize
  writeBig16(out + 618, 0x8000);  // ctFlags
  const int32_t colours = workBitmap.colorsUsed;
  writeBig16(out + 620, static_cast<uint32_t>(colours - 1));  // ctSize
  uint8_t *entry = out + 622;
  for (int32_t k = 0; k < colours; ++k, entry += 8) {
    const RGBQUAD &colour = workBitmap.bitmapInfo.bmiColors[k];
    writeBig16(entry, static_cast<uint32_t>(k));
    writeComponent(entry + 2, colour.rgbRed);
    writeComponent(entry + 4, colour.rgbGreen);
    writeComponent(entry + 6, colour.rgbBlue);
  }
  writeBounds(entry, h, w);      // srcRect
  writeBounds(entry + 8, h, w);  // dstRect
  return PALETTE_HEAD_LENGTH + 8 * colours;  // mode stays 0: source copy
}

}  // namespace pict
