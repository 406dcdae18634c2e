// Preamble detection and the temporary copy with a zeroed preamble.
#include "host/bridge/picture_view.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace host {

namespace {

// A version-1 (0x11 0x01) or version-2 (0x0011 0x02FF 0x0C00) marker.
bool markerAt(const uint8_t *head, size_t length, size_t at) {
  if (length >= at + 2 && head[at] == 0x11 && head[at + 1] == 0x01) return true;
  static const uint8_t v2[6] = {0x00, 0x11, 0x02, 0xFF, 0x0C, 0x00};
  return length >= at + 6 && std::memcmp(head + at, v2, 6) == 0;
}

}  // namespace

Preamble detectPreamble(const uint8_t *head, size_t length) {
  if (markerAt(head, length, PREAMBLE_SIZE + 10)) return Preamble::Present;
  if (markerAt(head, length, 10)) return Preamble::Missing;
  return Preamble::Unknown;
}

int pictureVersion(const uint8_t *head, size_t length) {
  const Preamble preamble = detectPreamble(head, length);
  if (preamble == Preamble::Unknown) return 0;
  const size_t at = (preamble == Preamble::Present ? PREAMBLE_SIZE : 0) + 10;
  return head[at] == 0x11 ? 1 : 2;
}

bool PictureView::open(const std::string &input, const uint8_t *head, size_t headLength, Outcome &outcome) {
  path_ = input;
  if (detectPreamble(head, headLength) != Preamble::Missing) return true;
  const char *folder = std::getenv("TMPDIR");
  std::string pattern = std::string(folder != nullptr && *folder ? folder : "/tmp") + "/pict-view-XXXXXX";
  copy_ = std::make_unique<TemporaryFile>();
  if (!copy_->create(pattern, outcome, Failure::Input)) return false;
  std::FILE *in = std::fopen(input.c_str(), "rb");
  if (in == nullptr) return outcome.fail(Failure::Input, std::string("cannot open: ") + std::strerror(errno));
  std::vector<uint8_t> buffer(1 << 16, 0);
  bool ok = std::fwrite(buffer.data(), 1, PREAMBLE_SIZE, copy_->stream()) == PREAMBLE_SIZE;
  while (ok) {
    size_t n = std::fread(buffer.data(), 1, buffer.size(), in);
    if (n == 0) {
      ok = !std::ferror(in);
      break;
    }
    ok = std::fwrite(buffer.data(), 1, n, copy_->stream()) == n;
  }
  std::fclose(in);
  if (!ok || !copy_->close())
    return outcome.fail(Failure::Input, "cannot make a copy with a preamble in " + pattern.substr(0, pattern.rfind('/')));
  path_ = copy_->path();
  return true;
}

}  // namespace host
