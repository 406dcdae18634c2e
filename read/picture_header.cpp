// Reads the 12 bytes at 512 (picSize, picFrame, version marker) and, for
// anything that is not version 1, the 8 bytes after them (Version operand,
// HeaderOp word, the first 4 HeaderOp data bytes). Nothing else of the
// header is validated.
#include "picture_header.h"

#include "../format/big_endian.h"
#include "../interface/kernel.h"

namespace pict {

int32_t readPictureHeader(int32_t file, PictureFrame &picFrame) {
  uint8_t head[12];
  kernelSeek(file, PREAMBLE_SIZE, KERNEL_SEEK_SET);
  if (kernelRead(file, head, sizeof head) != static_cast<int32_t>(sizeof head))
    return FLT_ERR_FORMAT;

  bool version1 = head[10] == 0x11 && head[11] == 0x01;
  if (!version1) {
    uint8_t more[8];
    if (kernelRead(file, more, sizeof more) != static_cast<int32_t>(sizeof more))
      return FLT_ERR_FORMAT;
    bool version2 = head[10] == 0x00 && head[11] == 0x11 && more[0] == 0x02 &&
                    more[1] == 0xFF && more[2] == 0x0C && more[3] == 0x00;
    if (!version2) return FLT_ERR_FORMAT;
  }
  kernelSeek(file, version1 ? VERSION1_OPCODES : VERSION2_OPCODES, KERNEL_SEEK_SET);

  picFrame.top = static_cast<int32_t>(readBig16(head + 2));
  picFrame.left = static_cast<int32_t>(readBig16(head + 4));
  picFrame.bottom = static_cast<int32_t>(readBig16(head + 6));
  picFrame.right = static_cast<int32_t>(readBig16(head + 8));
  return FLT_OK;
}

}  // namespace pict
