// What a conversion step reports back: success, or a failure class (which
// picks the exit status) with a message a person can act on.
#ifndef PICT_HOST_OUTCOME_H
#define PICT_HOST_OUTCOME_H

#include <cstdint>
#include <string>

namespace host {

// Exit statuses of `pict`; also the failure classes of one file.
enum class Failure : int {
  None = 0,
  Some = 1,         // several files were processed and at least one failed
  Usage = 2,        // bad command line
  Module = 3,       // the filter module could not be loaded
  Input = 4,        // the input could not be opened or read
  Format = 5,       // the input is not a readable picture, or is damaged
  Unsupported = 6,  // a picture the module or the host does not handle
  TooLarge = 7,     // over --max-pixels, or beyond what the format holds
  Output = 8,       // the output could not be created or written
  Internal = 9,     // out of memory, or a broken contract between host and module
};

struct Outcome {
  Failure failure = Failure::None;
  std::string message;
  int32_t code = 1;  // the module's result code, when it has one

  bool ok() const { return failure == Failure::None; }
  // Keeps the first failure: later ones are usually consequences of it.
  bool fail(Failure f, std::string text, int32_t resultCode = 0) {
    if (ok()) {
      failure = f;
      message = std::move(text);
      code = resultCode;
    }
    return false;
  }
};

// Refuses an image of more pixels than --max-pixels allows, before anything
// is allocated for it. Sizes below 2^32 each, so the product cannot wrap.
inline bool withinMaxPixels(Outcome &outcome, const char *what, uint64_t width, uint64_t height,
                            uint64_t maxPixels) {
  if (width * height <= maxPixels) return true;
  return outcome.fail(Failure::TooLarge, std::string(what) + " of " + std::to_string(width) +
                                             " x " + std::to_string(height) +
                                             " pixels is over --max-pixels " +
                                             std::to_string(maxPixels));
}

// Codes the host's callbacks return to stop a load or save. They are not
// among the module's codes, so they come back from the entry point unchanged
// and can be told apart from the module's own.
constexpr int32_t HOST_STOP_OUTPUT = -1000;    // the output could not be written
constexpr int32_t HOST_STOP_INPUT = -1001;     // the input image could not be read
constexpr int32_t HOST_STOP_PROTOCOL = -1002;  // a callback argument was wrong

}  // namespace host

#endif
