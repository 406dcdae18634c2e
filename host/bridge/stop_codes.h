// The result codes with which the host's callbacks stop the module.
#ifndef PICT_HOST_STOP_CODES_H
#define PICT_HOST_STOP_CODES_H

#include <cstdint>

namespace host {

// Codes the host's callbacks return to stop a load or save. They are not
// among the module's codes, so they come back from the entry point unchanged
// and can be told apart from the module's own.
constexpr int32_t HOST_STOP_OUTPUT = -1000;    // the output could not be written
constexpr int32_t HOST_STOP_INPUT = -1001;     // the input image could not be read
constexpr int32_t HOST_STOP_PROTOCOL = -1002;  // a callback argument was wrong

// Every stop code lies at or below the first, so a result there came from
// the host, not from the module.
static_assert(HOST_STOP_INPUT < HOST_STOP_OUTPUT && HOST_STOP_PROTOCOL < HOST_STOP_OUTPUT);
constexpr bool isHostStop(int32_t code) { return code <= HOST_STOP_OUTPUT; }

}  // namespace host

#endif
