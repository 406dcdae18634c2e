// Palette indices packed into bytes, the leftmost pixel in the most
// significant bits, as picture and BMP rows hold them at 1, 4 and 8 bits.
#ifndef PICT_HOST_PIXEL_PACKING_H
#define PICT_HOST_PIXEL_PACKING_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace host {

// `width` pixels of `bits` (1, 4 or 8) bits each to one index byte a pixel.
inline void unpackIndices(const uint8_t *packed, int bits, size_t width, uint8_t *indices) {
  switch (bits) {
    case 1:
      for (size_t x = 0; x < width; ++x) indices[x] = (unsigned{packed[x / 8]} >> (7 - x % 8)) & 1u;
      break;
    case 4:
      for (size_t x = 0; x < width; ++x) indices[x] = (unsigned{packed[x / 2]} >> (x % 2 ? 0 : 4)) & 0x0Fu;
      break;
    default: std::memcpy(indices, packed, width); break;
  }
}

// `width` indices (their low `bits` bits) into (width * bits + 7) / 8 bytes;
// the unused bits of the last byte are 0.
inline void packIndices(const uint8_t *indices, int bits, size_t width, uint8_t *packed) {
  switch (bits) {
    case 1:
      std::memset(packed, 0, (width + 7) / 8);
      for (size_t x = 0; x < width; ++x)
        packed[x / 8] = static_cast<uint8_t>(packed[x / 8] | (indices[x] & 1u) << (7 - x % 8));
      break;
    case 4:
      std::memset(packed, 0, (width + 1) / 2);
      for (size_t x = 0; x < width; ++x)
        packed[x / 2] = static_cast<uint8_t>(packed[x / 2] | (indices[x] & 0x0Fu) << (x % 2 ? 0 : 4));
      break;
    default: std::memcpy(packed, indices, width); break;
  }
}

}  // namespace host

#endif
