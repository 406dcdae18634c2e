// The opcode scanner: walks the opcode stream from the current position to
// the first pixel map, passing over the data of every opcode it knows.
#ifndef PICTFILTER_OPCODE_SCANNER_H
#define PICTFILTER_OPCODE_SCANNER_H

#include <cstdint>

namespace pict {

// FLT_OK at a pixel map, with depthA and depthB (whose product is the bits
// per pixel) written and the file at the pixel map's planeBytes field;
// FLT_END_OF_PICTURE, FLT_ERR_COMPRESSION or FLT_ERR_FORMAT otherwise, with
// depthA and depthB untouched.
int32_t scanOpcodes(int32_t file, int32_t &depthA, int32_t &depthB);

}  // namespace pict

#endif
