// One load and one save of a 4000 x 3000 24-bit photo-like picture in
// memory (the fake kernel, call log off). Run under callgrind with
// --toggle-collect=fltLoad and --toggle-collect=fltSave, it counts the
// module's own instructions for each (bench/count_instructions.sh).
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "fake_kernel.h"
#include "interface/filter.h"
#include "module_host.h"
#include "picture_builder.h"

namespace {

constexpr uint16_t WIDTH = 4000, HEIGHT = 3000;

using build::Bytes;

// Planes drifting slowly with noise, as in a photo.
std::vector<Bytes> photoPlanes() {
  std::mt19937 random(5);
  std::vector<Bytes> rows;
  for (int y = 0; y < HEIGHT; ++y) {
    Bytes row(3 * size_t{WIDTH});
    int level = 128;
    for (uint8_t &byte : row) {
      level += static_cast<int>(random() % 7) - 3;
      level = level < 0 ? 0 : level > 255 ? 255 : level;
      byte = static_cast<uint8_t>(level);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

struct Saved {
  std::vector<Bytes> rows;  // blue-green-red
  BitmapDescriptor work{};
  Bytes rowBuffer;
};

int32_t FLT_CALL takeRow(BitmapDescriptor *, const uint8_t *row, int32_t, FltOpaque sink) {
  *reinterpret_cast<uint8_t *>(sink) ^= row[0];
  return 1;
}

int32_t FLT_CALL prepare(BitmapDescriptor *, BitmapDescriptor **work, int32_t, int32_t *, uint8_t **rowBuffer,
                         int32_t, FltOpaque data, FltOpaque, void *) {
  auto *saved = reinterpret_cast<Saved *>(data);
  *work = &saved->work;
  *rowBuffer = saved->rowBuffer.data();
  return 1;
}

int32_t FLT_CALL release(BitmapDescriptor *, BitmapDescriptor **, int32_t *, uint8_t **, void *) { return 1; }

int32_t FLT_CALL fetch(BitmapDescriptor *, BitmapDescriptor *, uint8_t *destination, int32_t index, int32_t,
                       int32_t, FltOpaque data, FltOpaque) {
  const Bytes &row = reinterpret_cast<Saved *>(data)->rows[static_cast<size_t>(index)];
  std::memcpy(destination, row.data(), row.size());
  return 1;
}

}  // namespace

int main() {
  fake::kernel().reset();
  fake::kernel().logCalls = false;
  const std::vector<Bytes> planes = photoPlanes();
  fake::kernel().putFile("in.pict", build::directPicture(WIDTH, HEIGHT, planes));

  uint8_t sink = 0;
  BitmapDescriptor bitmap{};
  bitmap.bitsPerPixel = 24;
  LoadRequest load{"in.pict", &bitmap, takeRow, reinterpret_cast<FltOpaque>(&sink),
                   testhost::fileInfoFromPicture, 64 * 1024};
  const int32_t loaded = fltLoad(&load);

  Saved saved;
  saved.work.width = WIDTH;
  saved.work.height = HEIGHT;
  saved.rowBuffer.resize(3 * size_t{WIDTH});
  for (const Bytes &plane : planes) {
    Bytes row(plane.size());
    for (size_t x = 0; x < WIDTH; ++x) {
      row[3 * x] = plane[2 * WIDTH + x];
      row[3 * x + 1] = plane[WIDTH + x];
      row[3 * x + 2] = plane[x];
    }
    saved.rows.push_back(std::move(row));
  }
  BitmapDescriptor source{};
  source.width = WIDTH;
  source.height = HEIGHT;
  SaveRequest save{};
  save.fileName = "out.pict";
  save.bitmap = &source;
  save.bitsPerPixel = 24;
  save.callbackData = reinterpret_cast<FltOpaque>(&saved);
  save.prepareBitmap = prepare;
  save.releaseBitmap = release;
  save.getRow = fetch;
  const int32_t written = fltSave(&save);
  std::printf("load %d, save %d\n", loaded, written);
  return loaded == FLT_OK && written == FLT_OK ? 0 : 1;
}
