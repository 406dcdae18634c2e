// The picture header: 512-byte preamble, picSize, picFrame and the version
// marker. Tells a version-1 from a version-2 picture and leaves the file at
// the first opcode word.
#ifndef PICTFILTER_PICTURE_HEADER_H
#define PICTFILTER_PICTURE_HEADER_H

#include <cstdint>

#include "../format/picture_format.h"

namespace pict {

// Where the first opcode stands, from the start of the file: behind the
// version marker, and for version 2 behind the HeaderOp's 24 data bytes.
constexpr int32_t VERSION1_OPCODES =
    PREAMBLE_SIZE + VERSION_MARKER_OFFSET + int32_t{sizeof VERSION1_MARKER};
constexpr int32_t VERSION2_OPCODES =
    PREAMBLE_SIZE + VERSION_MARKER_OFFSET + int32_t{sizeof VERSION2_MARKER} + 24;

// Each coordinate holds an unsigned 16-bit value (0 to 65535).
struct PictureFrame {
  int32_t top = 0;
  int32_t left = 0;
  int32_t bottom = 0;
  int32_t right = 0;
};

// FLT_OK with the file at 524 (version 1) or 552 (version 2); otherwise
// FLT_ERR_FORMAT with the file where the last read stopped. picFrame is
// written only on FLT_OK.
int32_t readPictureHeader(int32_t file, PictureFrame &picFrame);

}  // namespace pict

#endif
