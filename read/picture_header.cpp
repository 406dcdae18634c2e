// Reads the 12 bytes at 512 (picSize, picFrame, version marker) and, for
// anything that is not version 1, the 8 bytes after them (Version operand,
// HeaderOp word, the first 4 HeaderOp data bytes). Nothing else of the
// header is validated.
#include "picture_header.h"

#include <cstring>

#include "../format/big_endian.h"
#include "../format/read_exactly.h"
#include "../interface/kernel.h"

namespace pict {

int32_t readPictureHeader(int32_t file, PictureFrame &picFrame) {
  // The 12 bytes read first, then 8 more only when the picture is not version 1.
  uint8_t head[20];
  const uint8_t *marker = head + VERSION_MARKER_OFFSET;
  kernelSeek(file, PREAMBLE_SIZE, KERNEL_SEEK_SET);
  if (!readExactly(file, head, 12)) return FLT_ERR_FORMAT;

  bool version1 = std::memcmp(marker, VERSION1_MARKER, sizeof VERSION1_MARKER) == 0;
  if (!version1) {
    if (!readExactly(file, head + 12, 8)) return FLT_ERR_FORMAT;
    if (std::memcmp(marker, VERSION2_MARKER, sizeof VERSION2_MARKER) != 0) return FLT_ERR_FORMAT;
  }
  kernelSeek(file, version1 ? VERSION1_OPCODES : VERSION2_OPCODES, KERNEL_SEEK_SET);

  picFrame.top = static_cast<int32_t>(readBig16(head + 2));
  picFrame.left = static_cast<int32_t>(readBig16(head + 4));
  picFrame.bottom = static_cast<int32_t>(readBig16(head + 6));
  picFrame.right = static_cast<int32_t>(readBig16(head + 8));
  return FLT_OK;
}

}  // namespace pict
