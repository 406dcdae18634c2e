// A zero-terminated string copy with the semantics of the Windows lstrcpyA:
// every byte up to and including the terminating zero, the destination
// returned. The caller guarantees the room, as with lstrcpyA.
#ifndef PICTFILTER_STRING_COPY_H
#define PICTFILTER_STRING_COPY_H

namespace pict {

inline char *copyString(char *destination, const char *source) {
  char *to = destination;
  while ((*to++ = *source++) != '\0') {
  }
  return destination;
}

}  // namespace pict

#endif
