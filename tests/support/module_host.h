// Host-side pieces shared by the tests, fuzzers and benchmarks that call
// the module's entry points through the fake kernel.
#ifndef PICTFILTER_TESTS_MODULE_HOST_H
#define PICTFILTER_TESTS_MODULE_HOST_H

#include <cstddef>
#include <cstdint>

#include "interface/filter.h"

namespace testhost {

// A getFileInfo as a host writes it: opens the file through the kernel,
// asks fltInfo, closes the file.
int32_t FLT_CALL fileInfoFromPicture(const char *fileName, FileInfo *info);

// Bytes of each row fltLoad hands on for the picture (1, 4, 8, 24, 32
// bits); 0 for a depth it does not load or a width below 1.
// (Inline: hosts that reach the module through a DLL's ordinals use it too.)
inline size_t deliveredRowLength(const FileInfo &info) {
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

#endif
