#include "module_host.h"

#include "interface/kernel.h"

namespace testhost {

int32_t FLT_CALL fileInfoFromPicture(const char *fileName, FileInfo *info) {
  int32_t file = kernelOpen(fileName, KERNEL_OPEN_BINARY, KERNEL_PERMISSION_READ);
  if (file < 0) return FLT_ERR_OPEN;
  FileInfoRequest request{file, info};
  int32_t result = fltInfo(&request);
  kernelClose(file);
  return result;
}

size_t deliveredRowLength(const FileInfo &info) {
  size_t w = info.width < 0 ? 0 : static_cast<size_t>(info.width);
  switch (info.bitsPerPixel) {
    case 1: return (w + 7) / 8;
    case 4: return (w + 1) / 2;
    case 8: return w;
    case 24: return 3 * w;
    case 32: return 4 * w;
    default: return 0;
  }
}

}  // namespace testhost
