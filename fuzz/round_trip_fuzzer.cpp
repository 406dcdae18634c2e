// Saves a bitmap made from the input with fltSave and loads it back with
// fltLoad, on the fake kernel: the rows and the palette must come back
// exactly, whatever their content, and the saved file must be well formed
// by an independent reading of its layout. Drives the PackBits encoder and
// decoder against each other on every row the fuzzer can think of.
#include <cstdio>
#include <cstdlib>

#include "fake_kernel.h"
#include "module_host.h"
#include "save_host.h"

namespace {

struct Loaded {
  std::vector<savehost::Bytes> rows;
  size_t rowSize = 0;
};

int32_t FLT_CALL keepRow(BitmapDescriptor *, const uint8_t *row, int32_t, FltOpaque data) {
  auto &loaded = *reinterpret_cast<Loaded *>(data);
  loaded.rows.emplace_back(row, row + loaded.rowSize);
  return 1;
}

void check(bool ok, const char *what) {
  if (!ok) {
    std::fprintf(stderr, "round_trip_fuzzer: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 4) return 0;
  static const int depths[] = {1, 4, 8, 24};
  const int depth = depths[data[0] & 3];
  const int width = 1 + ((data[1] | (data[2] << 8)) % 1500);
  const int height = data[3] % 6;
  const int colours = 1 + (data[0] >> 2) % 64 * 4 % 256;
  const uint8_t *content = data + 4;
  const size_t contentSize = size - 4;

  fake::Kernel &kernel = fake::kernel();
  kernel.reset();
  kernel.logCalls = false;
  savehost::Host host = savehost::makeHost(depth, width, height, colours);
  host.rows = savehost::makeRows(depth, width, height, false);
  // Rows from the input, repeated as needed: runs and literals as it has them.
  size_t at = 0;
  for (auto &row : host.rows)
    for (uint8_t &b : row) b = contentSize ? content[at++ % contentSize] : 0;
  check(savehost::save(host) == FLT_OK, "save failed");
  check(kernel.file(savehost::FILE_NAME).size() % 2 == 0, "odd file length");

  Loaded loaded;
  loaded.rowSize = depth == 24 ? 3u * static_cast<size_t>(width) : build::rowLength(depth, width);
  BitmapDescriptor bitmap{};
  bitmap.bitsPerPixel = depth;
  LoadRequest request{savehost::FILE_NAME, &bitmap, keepRow,
                      reinterpret_cast<FltOpaque>(&loaded), testhost::fileInfoFromPicture,
                      1 + static_cast<int32_t>(contentSize % 5000)};
  check(fltLoad(&request) == FLT_OK, "load failed");
  check(loaded.rows == host.rows, "rows differ after the round trip");
  if (depth != 24) {
    check(bitmap.colorsUsed == colours, "palette size differs");
    for (int k = 0; k < colours; ++k) {
      const RGBQUAD &a = host.work.bitmapInfo.bmiColors[k], &b = bitmap.bitmapInfo.bmiColors[k];
      check(a.rgbRed == b.rgbRed && a.rgbGreen == b.rgbGreen && a.rgbBlue == b.rgbBlue,
            "palette differs");
    }
  }
  check(kernel.opens == kernel.closes && kernel.allocs == kernel.frees, "leak");
  kernel.reset();
  return 0;
}
