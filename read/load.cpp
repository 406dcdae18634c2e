// The load driver. Not yet built: refuses every picture.
#include "../interface/filter.h"

extern "C" FLT_EXPORT int32_t FLT_CALL fltLoad(LoadRequest *) {
  return FLT_ERR_UNSUPPORTED;
}
