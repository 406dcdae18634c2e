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

}  // namespace testhost
