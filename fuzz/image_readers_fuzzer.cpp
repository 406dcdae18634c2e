// Feeds one file to the host's image readers (PNG, BMP, PNM, JPEG, GIF,
// TIFF, WebP, chosen by its first bytes as `pict convert` chooses them) and
// reads every row twice, with a rewind between, as the conversion to a
// picture does (a colour survey, then the rows for the module). Whatever the bytes, nothing may crash, read
// or write out of bounds, hang or allocate beyond what the pixel limit
// allows, and every refusal must be a failure of the input with a message.
// BMP and PNM hold their pixels uncompressed, so they are opened under the
// largest --max-pixels: one that opens must be backed by the file's bytes.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "host/formats/codecs.h"

namespace {

// Small enough that a valid PNG of this size reads in milliseconds; the
// readers must hold to it before allocating anything that grows with it.
constexpr uint64_t kMaxPixels = uint64_t{1} << 20;
// The memory budget of the decoders that keep working memory.
constexpr uint64_t kMemory = uint64_t{64} << 20;
// The largest value `pict --max-pixels` takes.
constexpr uint64_t kLargestMaxPixels = UINT64_MAX / 2;

void check(bool ok, const char *what) {
  if (!ok) {
    std::fprintf(stderr, "image_readers_fuzzer: %s\n", what);
    std::abort();
  }
}

// A refusal names a fault of the input, never of the host.
void checkRefusal(const host::Outcome &outcome) {
  check(!outcome.ok(), "a step failed without a failure");
  check(!outcome.message.empty(), "a failure without a message");
  const host::Failure f = outcome.failure;
  if (f != host::Failure::Format && f != host::Failure::Unsupported && f != host::Failure::TooLarge &&
      f != host::Failure::Input) {
    std::fprintf(stderr, "image_readers_fuzzer: failure %d for a malformed file: %s\n", static_cast<int>(f),
                 outcome.message.c_str());
    std::abort();
  }
}

// The input as a real file (the readers ask fstat for its size).
std::FILE *asFile(const uint8_t *data, size_t size) {
  const int fd = ::memfd_create("image", MFD_CLOEXEC);
  check(fd >= 0, "memfd_create failed");
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    check(n > 0, "cannot write the input");
    done += static_cast<size_t>(n);
  }
  check(::lseek(fd, 0, SEEK_SET) == 0, "cannot seek the input");
  std::FILE *file = ::fdopen(fd, "rb");
  check(file != nullptr, "fdopen failed");
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const host::FileKind kind = host::sniffKind(data, size);
  if (kind == host::FileKind::Pict) return 0;  // the module's fuzzers cover pictures
  std::FILE *file = asFile(data, size);
  host::Outcome outcome;
  std::unique_ptr<host::RowSource> source;
  // Compressed kinds can claim sizes their data cannot be checked against
  // before decoding: they are opened under the small limit.
  const bool compressed = kind != host::FileKind::Bmp && kind != host::FileKind::Ppm && kind != host::FileKind::Pgm &&
                          kind != host::FileKind::Pbm && kind != host::FileKind::Pam;
  const uint64_t limit = compressed ? kMaxPixels : kLargestMaxPixels;
  host::Limits limits = host::pixelLimit(limit);
  limits.maxMemory = kMemory;
  switch (kind) {
    case host::FileKind::Png: source = host::openPngSource(file, limit, outcome); break;
    case host::FileKind::Bmp: source = host::openBmpSource(file, limit, outcome); break;
    case host::FileKind::Jpeg: source = host::openJpegSource(file, limits, outcome); break;
    case host::FileKind::Gif: source = host::openGifSource(file, limits, outcome); break;
    case host::FileKind::Tiff: source = host::openTiffSource(file, limits, outcome); break;
    case host::FileKind::Webp: source = host::openWebpSource(file, limits, outcome); break;
    default: source = host::openPnmSource(file, limit, outcome); break;
  }
  if (!source) {
    checkRefusal(outcome);
    return 0;
  }
  check(outcome.ok(), "an open source with a failure");
  const int32_t width = source->width(), height = source->height();
  check(width > 0 && height > 0, "an open source of no pixels");
  const uint64_t pixels = uint64_t(width) * uint64_t(height);
  check(pixels <= limit, "an open source over the pixel limit");
  // At least one bit of the file for each pixel, but in a run-length BMP,
  // whose end-of-image code leaves every row after it blank: under the
  // raised pixel limit it may be as large as it says (its rows are made as
  // they are read).
  const bool runLength = kind == host::FileKind::Bmp && size >= 34 && data[14] >= 40 && (data[30] == 1 || data[30] == 2) &&
                         data[31] == 0 && data[32] == 0 && data[33] == 0;
  if (!compressed && !runLength) check(pixels / 8 <= size, "an open source larger than its file");
  if (pixels > kMaxPixels) return 0;
  std::vector<uint8_t> row(static_cast<size_t>(width) * 4u);
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 1 && !source->rewind(outcome)) {
      checkRefusal(outcome);
      return 0;
    }
    check(source->width() == width && source->height() == height, "a rewind changed the size");
    for (int32_t y = 0; y < height; ++y) {
      if (!source->readRow(row.data(), outcome)) {
        checkRefusal(outcome);
        return 0;
      }
    }
  }
  return 0;
}
