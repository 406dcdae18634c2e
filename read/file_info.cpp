// The file information query: reads the picture header, scans to the first
// pixel map and fills the host's FileInfo. The host's file stays open where
// the scan left it; FileInfo is written only on success.
#include "../interface/filter.h"
#include "opcode_scanner.h"
#include "picture_header.h"
#include "../format/string_copy.h"

namespace {
const char RUN_LENGTH[] = "Run Length";
}  // namespace

extern "C" FLT_EXPORT int32_t FLT_CALL fltInfo(FileInfoRequest *request) {
  const int32_t file = request->fileHandle;
  pict::PictureFrame frame;
  if (pict::readPictureHeader(file, frame) != FLT_OK) return FLT_ERR_FORMAT;
  int32_t depthA = 0, depthB = 0;
  int32_t result = pict::scanOpcodes(file, depthA, depthB);
  if (result != FLT_OK) return result;

  // Coordinates are signed 16-bit in QuickDraw: a frame such as -20, -20,
  // 460, 620 is 640 wide. Taking the difference modulo 65536 gives that,
  // and the plain difference for every frame with right >= left.
  const uint32_t width =
      (static_cast<uint32_t>(frame.right) - static_cast<uint32_t>(frame.left)) & 0xFFFFu;
  const uint32_t height =
      (static_cast<uint32_t>(frame.bottom) - static_cast<uint32_t>(frame.top)) & 0xFFFFu;
  // 32-bit wrapping arithmetic, whatever the depths: unsigned on purpose.
  const uint32_t bitsPerPixel =
      static_cast<uint32_t>(depthA) * static_cast<uint32_t>(depthB);
  const uint32_t rowSize = ((width * bitsPerPixel + 31u) >> 5) * 4u;

  FileInfo &info = *request->fileInfo;
  info.format = FORMAT_PICT;
  info.width = static_cast<int32_t>(width);
  info.height = static_cast<int32_t>(height);
  info.bitsPerPixel = static_cast<int32_t>(bitsPerPixel);
  info.imageSize = static_cast<int32_t>(rowSize * height);
  pict::copyString(info.compression, RUN_LENGTH);
  info.directColor = info.bitsPerPixel > 8 ? 1 : 0;
  return FLT_OK;
}
