// The load notification: the module needs no per-process or per-thread
// set-up and keeps no state, so every notification succeeds.
#include "filter.h"

extern "C" FLT_EXPORT int32_t FLT_CALL DllMain(void *, uint32_t, void *) {
  return 1;
}
