// Picture integers are big-endian; they are composed byte by byte so that
// nothing depends on the machine's byte order. Internal to the module.
#ifndef PICTFILTER_BIG_ENDIAN_H
#define PICTFILTER_BIG_ENDIAN_H

#include <cstdint>

namespace pict {

inline uint32_t readBig16(const uint8_t *bytes) {
  return (uint32_t{bytes[0]} << 8) | bytes[1];
}

inline uint32_t readBig32(const uint8_t *bytes) {
  return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) |
         (uint32_t{bytes[2]} << 8) | bytes[3];
}

inline void writeBig16(uint8_t *bytes, uint32_t value) {
  bytes[0] = static_cast<uint8_t>(value >> 8);
  bytes[1] = static_cast<uint8_t>(value);
}

inline void writeBig32(uint8_t *bytes, uint32_t value) {
  bytes[0] = static_cast<uint8_t>(value >> 24);
  bytes[1] = static_cast<uint8_t>(value >> 16);
  bytes[2] = static_cast<uint8_t>(value >> 8);
  bytes[3] = static_cast<uint8_t>(value);
}

}  // namespace pict

#endif
