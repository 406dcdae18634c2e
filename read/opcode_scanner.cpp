// The opcode scanner. Reads opcode words, lengths, count bytes and the two
// depth fields of a pixel map; everything else is passed over with a seek
// relative to the current position, never read. No buffer, no allocation.
#include "opcode_scanner.h"

#include "../format/big_endian.h"
#include "../format/read_exactly.h"
#include "../interface/kernel.h"

namespace pict {

namespace {
using T = Treatment;
}  // namespace

// In ascending order of opcode value, without gaps or overlaps.
constexpr OpcodeRange OPCODE_TABLE[] = {
    {0x0000, 0x0000, T::Skip, 0},           // NOP
    {0x0001, 0x0001, T::SkipRegion, 0},     // Clip
    {0x0002, 0x0002, T::Skip, 8},
    {0x0003, 0x0003, T::Skip, 2},
    {0x0004, 0x0004, T::Skip, 1},
    {0x0005, 0x0005, T::Skip, 2},
    {0x0006, 0x0007, T::Skip, 4},
    {0x0008, 0x0008, T::Skip, 2},
    {0x0009, 0x000A, T::Skip, 8},
    {0x000B, 0x000C, T::Skip, 4},
    {0x000D, 0x000D, T::Skip, 2},
    {0x000E, 0x000F, T::Skip, 4},
    {0x0010, 0x0010, T::Skip, 8},
    {0x0011, 0x0011, T::Skip, 1},           // VersionOp
    {0x0012, 0x0014, T::Refuse, 0},         // pixel patterns
    {0x0015, 0x0016, T::Skip, 2},
    {0x0017, 0x0019, T::Refuse, 0},
    {0x001A, 0x001B, T::Skip, 6},
    {0x001C, 0x001C, T::Skip, 0},
    {0x001D, 0x001D, T::Skip, 6},
    {0x001E, 0x001E, T::Skip, 0},           // DefHilite
    {0x001F, 0x001F, T::Skip, 6},
    {0x0020, 0x0020, T::Skip, 8},
    {0x0021, 0x0021, T::Skip, 4},
    {0x0022, 0x0022, T::Skip, 6},
    {0x0023, 0x0023, T::Skip, 2},
    {0x0024, 0x0027, T::SkipRegion, 0},
    {0x0028, 0x0028, T::SkipCounted, 5},
    {0x0029, 0x002A, T::SkipCounted, 2},
    {0x002B, 0x002B, T::SkipCounted, 3},
    {0x002C, 0x002C, T::SkipCounted, 5},
    {0x002D, 0x002D, T::Skip, 10},
    {0x002E, 0x002E, T::Skip, 8},
    {0x002F, 0x002F, T::SkipRegion, 0},
    {0x0030, 0x0037, T::Skip, 8},
    {0x0038, 0x003F, T::Skip, 0},
    {0x0040, 0x0047, T::Skip, 8},
    {0x0048, 0x004F, T::Skip, 0},
    {0x0050, 0x0057, T::Skip, 8},
    {0x0058, 0x005F, T::Skip, 0},
    {0x0060, 0x0067, T::Skip, 12},
    {0x0068, 0x006F, T::Skip, 4},
    {0x0070, 0x0077, T::Refuse, 0},         // polygons
    {0x0078, 0x007F, T::Skip, 0},
    {0x0080, 0x0087, T::SkipRegion, 0},     // regions
    {0x0088, 0x008F, T::Skip, 0},
    {0x0090, 0x0091, T::PixMap, 0},         // BitsRect, BitsRgn
    {0x0092, 0x0097, T::SkipRegion, 0},
    {0x0098, 0x0099, T::PixMap, 0},         // PackBitsRect, PackBitsRgn
    {0x009A, 0x009A, T::DirectPixMap, 0},   // DirectBitsRect
    {0x009B, 0x009B, T::Refuse, 0},         // DirectBitsRgn
    {0x009C, 0x009F, T::SkipRegion, 0},
    {0x00A0, 0x00A0, T::Skip, 2},           // ShortComment
    {0x00A1, 0x00A1, T::SkipLongComment, 0},
    {0x00A2, 0x00AF, T::SkipLength16, 0},
    {0x00B0, 0x00CF, T::Skip, 0},
    {0x00D0, 0x00FE, T::SkipLength32, 0},
    {0x00FF, 0x00FF, T::EndOfPicture, 0},   // OpEndPic
    {0x0100, 0x01FF, T::Skip, 2},
    {0x0200, 0x0200, T::Skip, 4},
    {0x0201, 0x02FE, T::Refuse, 0},
    {0x02FF, 0x0BFE, T::Skip, 2},           // Version at 0x02FF
    {0x0BFF, 0x0BFF, T::Skip, 22},
    {0x0C00, 0x7EFF, T::Skip, 24},          // HeaderOp at 0x0C00
    {0x7F00, 0x7FFF, T::Skip, 254},
    {0x8000, 0x80FF, T::Skip, 0},
    {0x8100, 0x81FF, T::SkipLength32, 0},
    {0x8200, 0x8201, T::QuickTime, 0},      // Compressed, UncompressedQuickTime
    {0x8202, 0xFFFE, T::Refuse, 0},
    {0xFFFF, 0xFFFF, T::SkipLength32, 0},
};

const size_t OPCODE_TABLE_SIZE = sizeof OPCODE_TABLE / sizeof OPCODE_TABLE[0];

namespace {

// The scanner reads into one small word buffer: opcode words and 16-bit
// lengths, 32-bit lengths, and the bytes of each SkipCounted range, whose
// last byte must be there to read.
constexpr size_t WORD_SIZE = 5;
constexpr bool countedReadsFit() {
  for (const OpcodeRange &range : OPCODE_TABLE)
    if (range.treatment == T::SkipCounted && (range.amount < 1 || range.amount > WORD_SIZE)) return false;
  return WORD_SIZE >= 4;
}
static_assert(countedReadsFit(), "the word buffer must hold the table's largest read");

}  // namespace

const OpcodeRange &findOpcode(uint16_t opcode) {
  // The first range whose last value is not below the opcode.
  size_t low = 0, high = OPCODE_TABLE_SIZE - 1;
  while (low < high) {
    size_t middle = low + (high - low) / 2;
    if (OPCODE_TABLE[middle].last < opcode)
      low = middle + 1;
    else
      high = middle;
  }
  return OPCODE_TABLE[low];
}

namespace {

void skip(int32_t file, int32_t count) { kernelSeek(file, count, KERNEL_SEEK_CUR); }

// Passes over the first `before` bytes of a pixel map, then reads two 2-byte
// depth fields and, when asked, the cmpSize field behind them (dropped).
// Nothing is written unless every read was whole.
int32_t readDepths(int32_t file, int32_t before, bool readCmpSize, int32_t &depthA,
                   int32_t &depthB) {
  uint8_t a[2], b[2], dropped[2];
  skip(file, before);
  if (!readExactly(file, a, 2) || !readExactly(file, b, 2)) return FLT_ERR_FORMAT;
  if (readCmpSize && !readExactly(file, dropped, 2)) return FLT_ERR_FORMAT;
  depthA = static_cast<int32_t>(readBig16(a));
  depthB = static_cast<int32_t>(readBig16(b));
  return FLT_OK;
}

}  // namespace

int32_t scanOpcodes(int32_t file, int32_t &depthA, int32_t &depthB) {
  for (;;) {
    uint8_t word[WORD_SIZE];
    if (!readExactly(file, word, 2)) return FLT_ERR_FORMAT;
    const OpcodeRange &range = findOpcode(static_cast<uint16_t>(readBig16(word)));
    switch (range.treatment) {
      case T::Skip:
        if (range.amount) skip(file, range.amount);
        break;
      case T::SkipRegion:
        // A length of 0 or 1 moves back by 2 or 1 bytes; each turn of the
        // loop still ends at least one byte further on.
        if (!readExactly(file, word, 2)) return FLT_ERR_FORMAT;
        skip(file, static_cast<int32_t>(readBig16(word)) - 2);
        break;
      case T::SkipLongComment:
        skip(file, 2);  // the comment's kind
        [[fallthrough]];
      case T::SkipLength16:
        if (!readExactly(file, word, 2)) return FLT_ERR_FORMAT;
        skip(file, static_cast<int32_t>(readBig16(word)));
        break;
      case T::SkipCounted:
        if (!readExactly(file, word, range.amount)) return FLT_ERR_FORMAT;
        skip(file, word[range.amount - 1]);
        break;
      case T::SkipLength32: {
        if (!readExactly(file, word, 4)) return FLT_ERR_FORMAT;
        uint32_t length = readBig32(word);
        if (length >= 0x80000000u) return FLT_ERR_FORMAT;
        skip(file, static_cast<int32_t>(length));
        break;
      }
      case T::PixMap:
        // rowBytes to pixelType; then pixelSize, cmpCount, and cmpSize unused.
        return readDepths(file, 28, true, depthA, depthB);
      case T::DirectPixMap:
        // baseAddr to pixelSize; then cmpCount and cmpSize.
        return readDepths(file, 34, false, depthA, depthB);
      case T::EndOfPicture:
        return FLT_END_OF_PICTURE;
      case T::QuickTime:
        return FLT_ERR_COMPRESSION;
      case T::Refuse:
        return FLT_ERR_FORMAT;
    }
  }
}

}  // namespace pict
