// A kernel read that counts only when it delivers every byte asked for.
#ifndef PICTFILTER_READ_EXACTLY_H
#define PICTFILTER_READ_EXACTLY_H

#include <cstdint>

#include "../interface/kernel.h"

namespace pict {

inline bool readExactly(int32_t file, uint8_t *bytes, int32_t count) {
  return kernelRead(file, bytes, count) == count;
}

}  // namespace pict

#endif
