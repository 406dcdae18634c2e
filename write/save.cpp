// The save driver. Not yet built: refuses every depth.
#include "../interface/filter.h"

extern "C" FLT_EXPORT int32_t FLT_CALL fltSave(SaveRequest *) {
  return FLT_ERR_BITS_PER_PIXEL;
}
