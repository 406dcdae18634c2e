// Rows as they are written: a 24-bit row split into red, green and blue
// planes, and any row PackBits-packed behind its byte count.
#ifndef PICTFILTER_PACKBITS_H
#define PICTFILTER_PACKBITS_H

#include <cstdint>

namespace pict {

// From width blue-green-red triplets to the planes red, green, blue, each
// width bytes long. The two areas must not overlap.
void splitPlanes(const uint8_t *fetched, int32_t width, uint8_t *rowBuffer);

// Packs rowLength (at least 1) bytes into packed, byte count first, and
// returns the bytes to write. packed must hold 4 * rowLength bytes.
// Runs of 3 to 127 equal bytes become run packets; everything else goes
// into literal packets of 127 bytes and a shorter last one before a run or
// at the end of the row.
int32_t packRow(const uint8_t *row, int32_t rowLength, uint8_t *packed);

}  // namespace pict

#endif
