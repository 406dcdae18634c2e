// A zero-terminated string copy with the semantics of the Windows lstrcpyA:
// every byte up to and including the terminating zero, the destination
// returned. The caller guarantees the room, as with lstrcpyA. On Windows it
// is lstrcpyA itself.
#ifndef PICTFILTER_STRING_COPY_H
#define PICTFILTER_STRING_COPY_H

#ifdef _WIN32
#include <windows.h>
#endif

namespace pict {

inline char *copyString(char *destination, const char *source) {
#ifdef _WIN32
  return ::lstrcpyA(destination, source);
#else
  char *to = destination;
  while ((*to++ = *source++) != '\0') {
  }
  return destination;
#endif
}

}  // namespace pict

#endif
