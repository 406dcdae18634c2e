// The opcode scanner: walks the opcode stream from the current position to
// the first pixel map, passing over the data of every opcode it knows.
// What each opcode value gets is one table of ranges (opcodeTable), which
// covers 0x0000 to 0xFFFF exactly once, in ascending order.
#ifndef PICTFILTER_OPCODE_SCANNER_H
#define PICTFILTER_OPCODE_SCANNER_H

#include <cstddef>
#include <cstdint>

namespace pict {

enum class Treatment : uint8_t {
  Skip,             // `amount` bytes of data, passed over
  SkipRegion,       // a 16-bit length L that counts itself; skip L - 2
  SkipLength16,     // a 16-bit length L; skip L
  SkipLongComment,  // a 16-bit kind, skipped; a 16-bit length L; skip L
  SkipCounted,      // read `amount` bytes; skip as many as the last one says
  SkipLength32,     // a 32-bit length L; skip L
  PixMap,           // 0x0090, 0x0091, 0x0098, 0x0099: stop with FLT_OK
  DirectPixMap,     // 0x009A: stop with FLT_OK
  EndOfPicture,     // stop with FLT_END_OF_PICTURE
  QuickTime,        // stop with FLT_ERR_COMPRESSION
  Refuse,           // stop with FLT_ERR_FORMAT
};

struct OpcodeRange {
  uint16_t first;
  uint16_t last;
  Treatment treatment;
  uint16_t amount;  // Skip: bytes; SkipCounted: bytes read; otherwise 0
};

extern const OpcodeRange OPCODE_TABLE[];
extern const size_t OPCODE_TABLE_SIZE;

// The range that holds the opcode.
const OpcodeRange &findOpcode(uint16_t opcode);

// FLT_OK at a pixel map, with depthA and depthB (whose product is the bits
// per pixel) written and the file at the pixel map's planeBytes field;
// FLT_END_OF_PICTURE, FLT_ERR_COMPRESSION or FLT_ERR_FORMAT otherwise, with
// depthA and depthB untouched. A 32-bit length of 0x80000000 or more is
// refused (FLT_ERR_FORMAT, the file right after the length): no file of a
// 32-bit kernel holds that much, and the signed seek would go backwards.
int32_t scanOpcodes(int32_t file, int32_t &depthA, int32_t &depthB);

}  // namespace pict

#endif
