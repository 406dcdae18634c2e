// The file information query. Not yet built: refuses every picture.
#include "../interface/filter.h"

extern "C" FLT_EXPORT int32_t FLT_CALL fltInfo(FileInfoRequest *) {
  return FLT_ERR_FORMAT;
}
