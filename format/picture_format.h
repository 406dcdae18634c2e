// Facts of the picture format that reading and writing share, and that the
// host asks for instead of restating: where the header stands, how long a
// row is, when a row's byte count takes two bytes, and what a saved picture
// can describe. Header only, so the host can use it without linking the
// module.
#ifndef PICTFILTER_PICTURE_FORMAT_H
#define PICTFILTER_PICTURE_FORMAT_H

#include <cstdint>

namespace pict {

// Every file starts with a preamble that belongs to the application.
constexpr int32_t PREAMBLE_SIZE = 512;
// The version marker follows picSize (2 bytes) and picFrame (8 bytes).
constexpr int32_t VERSION_MARKER_OFFSET = 10;
// Version 1: VersionOp and version in one byte each. Version 2: VersionOp,
// Version 0x02FF and the HeaderOp word.
constexpr uint8_t VERSION1_MARKER[2] = {0x11, 0x01};
constexpr uint8_t VERSION2_MARKER[6] = {0x00, 0x11, 0x02, 0xFF, 0x0C, 0x00};

// Rows up to this many bytes carry a one-byte byteCount; longer rows two.
constexpr int32_t ONE_BYTE_COUNT_MAX_ROW = 250;

// What a saved picture can describe.
constexpr int32_t MAX_COORDINATE = 65535;          // picture coordinates are 16-bit
constexpr int32_t MAX_PALETTE_ROW_LENGTH = 32767;  // rowBytes keeps its high bit for the flag
constexpr int32_t MAX_DIRECT_WIDTH = 8191;         // 4 * width must stay below 0x8000
constexpr int32_t MAX_COLOURS = 256;

// Bytes of one unpacked row of `width` pixels, never padded, for the depths
// a pixel map stores (1, 4, 8, 24 as three planes, 32 as four). False, with
// `length` untouched, for any other depth. Widths of 0 or below give rows
// of 0 or fewer bytes.
constexpr bool rowLength(int32_t depth, int64_t width, int64_t &length) {
  switch (depth) {
    case 1: length = (width + 7) / 8; return true;
    case 4: length = (width + 1) / 2; return true;
    case 8: length = width; return true;
    case 24: length = 3 * width; return true;
    case 32: length = 4 * width; return true;
    default: return false;
  }
}

// The widest picture a save describes at 1, 4, 8 or 24 bits per pixel: its
// frame is 16-bit and its rowBytes below 0x8000. 0 for other depths.
constexpr int32_t widestSavedWidth(int32_t depth) {
  switch (depth) {
    case 1: case 4: case 8: {
      const int64_t pixelsPerByte = 8 / depth;
      const int64_t widest = MAX_PALETTE_ROW_LENGTH * pixelsPerByte;
      return widest < MAX_COORDINATE ? static_cast<int32_t>(widest) : MAX_COORDINATE;
    }
    case 24: return MAX_DIRECT_WIDTH;
    default: return 0;
  }
}

}  // namespace pict

#endif
