// Bitmaps and pixel maps as pictures store them (BitsRect, BitsRgn,
// PackBitsRect, PackBitsRgn, DirectBitsRect, DirectBitsRgn, and the bitmaps
// of version-1 pictures): the record, how its rows are stored, and each
// row decoded to RGB. Where writers disagree on how rows are stored, the
// reading that QuickDraw's rule gives is tried first, then the named
// conventions of other writers; a reading is taken only where its rows end
// exactly where the next opcode begins.
#ifndef PICT_HOST_RENDER_PIXEL_MAP_H
#define PICT_HOST_RENDER_PIXEL_MAP_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/render/cursor.h"

namespace host::render {

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
};

// How the rows of a pixel map are stored.
enum class RowStorage : uint8_t {
  Unpacked,    // rowBytes bytes a row
  Packed1,     // PackBits behind a one-byte count
  Packed2,     // PackBits behind a two-byte count
  PlainRgb,    // 32-bit pixels stored as red, green, blue; no counts (packType 2)
};

struct PixelMap {
  uint16_t opcode = 0;
  bool pixmap = false;   // false: a 1-bit bitmap record
  uint32_t rowBytes = 0; // without its flag bits
  Rect bounds, src, dst;
  uint32_t mode = 0;
  uint32_t packType = 0, pixelSize = 1, cmpCount = 1, cmpSize = 1;
  uint32_t hRes = 0, vRes = 0;  // pixel maps only: 16.16 pixels per inch
  bool direct() const { return opcode == 0x9A || opcode == 0x9B; }
  bool hasMask() const { return opcode == 0x91 || opcode == 0x99 || opcode == 0x9B; }
  // Pixel value to colour; empty for direct maps and 1-bit bitmaps, which
  // take the port's colours.
  std::vector<Rgb> palette;
  size_t maskAt = 0, maskSize = 0;  // the mask region's record in the file
  size_t rowsAt = 0, rowsEnd = 0;
  RowStorage storage = RowStorage::Unpacked;
  bool wordPackets = false;          // PackBits over 16-bit units (16-bit pixels)
  const char *convention = nullptr;  // the other writers' convention taken, if any
  bool landed = false;               // rows end where an opcode begins
  std::vector<uint32_t> rowStarts;   // packed rows: each row's count, from rowsAt
  // Bytes of one unpacked row that its pixels need.
  uint64_t rowNeed() const;
};

// Reads a pixel map's record after its opcode word, and finds how its rows
// are stored. The cursor ends after the rows. `version` is 1 or 2; in
// version 2 the next opcode stands at an even offset from `base`. False
// with a reason for a record that describes no pixels QuickDraw draws.
bool readPixelMap(Cursor &in, uint16_t opcode, int version, size_t base, PixelMap &map, std::string &why);

// Decodes row `row` (0 = the bounds' top row) into bounds.width() colours.
// `fore` and `back` colour 1-bit bitmaps. `scratch` is reused between rows.
void decodeRow(const uint8_t *file, size_t size, const PixelMap &map, int32_t row, Rgb fore, Rgb back,
               std::vector<uint8_t> &scratch, Rgb *out);

// Unpacks PackBits into exactly `length` bytes (zeros where the packets
// end early); the number of bytes the packets would have made. `whole`:
// the last packet ended exactly at the last byte.
uint64_t unpackBits(const uint8_t *packed, size_t count, bool words, uint8_t *row, size_t length,
                    bool *whole = nullptr);

}  // namespace host::render

#endif
