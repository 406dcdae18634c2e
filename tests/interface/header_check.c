/* Compiled as C99 with -pedantic: the public headers are usable from C. */
#include "interface/filter.h"
#include "interface/kernel.h"

typedef char fileInfoHasFields[sizeof(((FileInfo *)0)->compression) >= 11 ? 1 : -1];
typedef char headerIs40Bytes[sizeof(BITMAPINFOHEADER) == 40 ? 1 : -1];
typedef char quadIs4Bytes[sizeof(RGBQUAD) == 4 ? 1 : -1];

int32_t headerCheckCallsEveryEntryPoint(void) {
  FileInfoRequest info = {0, 0};
  return fltInfo(&info) + fltLoad(0) + fltSave(0) + DllMain(0, 0, 0);
}
