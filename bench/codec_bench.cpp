// Loading and saving speed of the module on pictures held in memory (the
// fake kernel with its call log off, so the numbers are the module's own).
// Pictures: photographic-like noise (hard for PackBits) and flat areas
// (long runs), at 1, 8 and 24 bits, beside memcpy of the unpacked bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "fake_kernel.h"
#include "module_host.h"
#include "interface/filter.h"
#include "picture_builder.h"

namespace {

using build::Bytes;

enum class Content { Noise, Flat };

Bytes rowContent(Content content, size_t length, std::mt19937 &random, int y) {
  Bytes row(length);
  for (size_t x = 0; x < length; ++x) {
    row[x] = content == Content::Noise ? static_cast<uint8_t>(random() >> 24)
                                       : static_cast<uint8_t>((x / 64 + static_cast<size_t>(y) / 64) * 40);
  }
  return row;
}

Bytes makePicture(int depth, uint16_t width, uint16_t height, Content content) {
  std::mt19937 random(7);
  std::vector<Bytes> rows;
  size_t length = build::rowLength(depth, width);
  for (int y = 0; y < height; ++y) rows.push_back(rowContent(content, length, random, y));
  if (depth == 24) return build::directPicture(width, height, rows);
  const int colours = 1 << depth;
  std::vector<build::Colour> palette(static_cast<size_t>(colours));
  for (int i = 0; i < colours; ++i) {
    const uint16_t level = static_cast<uint16_t>(i * 65535 / (colours - 1));
    palette[static_cast<size_t>(i)] = build::Colour(level, level, 0);
  }
  return build::palettePicture(width, height, static_cast<uint16_t>(depth), palette, rows);
}

int32_t FLT_CALL takeRow(BitmapDescriptor *, const uint8_t *row, int32_t, FltOpaque sink) {
  *reinterpret_cast<uint8_t *>(sink) ^= row[0];
  return 1;
}

void load(benchmark::State &state, int depth, Content content) {
  const uint16_t width = 2000, height = 1000;
  fake::kernel().reset();
  fake::kernel().logCalls = false;
  fake::kernel().putFile("bench.pict", makePicture(depth, width, height, content));
  uint8_t sink = 0;
  BitmapDescriptor bitmap{};
  bitmap.bitsPerPixel = depth;
  LoadRequest request{"bench.pict", &bitmap, takeRow, reinterpret_cast<FltOpaque>(&sink),
                      testhost::fileInfoFromPicture, 32768};
  for (auto _ : state) {
    int32_t result = fltLoad(&request);
    if (result != FLT_OK) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(sink);
  }
  state.SetItemsProcessed(state.iterations() * width * height);
  fake::kernel().reset();
}

struct SaveSource {
  BitmapDescriptor work{};
  std::vector<Bytes> rows;  // in the working depth; 24-bit rows blue-green-red
  std::vector<uint8_t> rowBuffer;
};

int32_t FLT_CALL prepare(BitmapDescriptor *, BitmapDescriptor **work, int32_t, int32_t *,
                         uint8_t **rowBuffer, int32_t, FltOpaque data, FltOpaque, void *) {
  auto *source = reinterpret_cast<SaveSource *>(data);
  *work = &source->work;
  *rowBuffer = source->rowBuffer.data();
  return 1;
}

int32_t FLT_CALL release(BitmapDescriptor *, BitmapDescriptor **, int32_t *, uint8_t **, void *) {
  return 1;
}

int32_t FLT_CALL fetch(BitmapDescriptor *, BitmapDescriptor *, uint8_t *destination, int32_t index,
                       int32_t, int32_t, FltOpaque data, FltOpaque) {
  auto *source = reinterpret_cast<SaveSource *>(data);
  const Bytes &row = source->rows[static_cast<size_t>(index)];
  std::memcpy(destination, row.data(), row.size());
  return 1;
}

void save(benchmark::State &state, int depth, Content content) {
  const int width = 2000, height = 1000;
  fake::kernel().reset();
  fake::kernel().logCalls = false;
  std::mt19937 random(7);
  SaveSource source;
  source.work.width = width;
  source.work.height = height;
  source.work.colorsUsed = 1 << depth;
  size_t length = build::rowLength(depth, width);
  for (int y = 0; y < height; ++y) source.rows.push_back(rowContent(content, length, random, y));
  source.rowBuffer.resize(length);
  BitmapDescriptor bitmap{};
  bitmap.width = width;
  bitmap.height = height;
  SaveRequest request{};
  request.fileName = "out.pict";
  request.bitmap = &bitmap;
  request.bitsPerPixel = depth;
  request.callbackData = reinterpret_cast<FltOpaque>(&source);
  request.prepareBitmap = prepare;
  request.releaseBitmap = release;
  request.getRow = fetch;
  for (auto _ : state) {
    int32_t result = fltSave(&request);
    if (result != FLT_OK) state.SkipWithError("save failed");
  }
  state.SetItemsProcessed(state.iterations() * width * height);
  fake::kernel().reset();
}

// The ceiling: the picture's unpacked bytes copied once.
void pictureMemcpy(benchmark::State &state, int depth) {
  const size_t bytes = build::rowLength(depth, 2000) * 1000;
  Bytes from(bytes, 0x5A), to(bytes);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 2000 * 1000);
}

BENCHMARK_CAPTURE(pictureMemcpy, depth1, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(pictureMemcpy, depth8, 8)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(pictureMemcpy, depth24, 24)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(load, depth1_noise, 1, Content::Noise)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(load, depth1_flat, 1, Content::Flat)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(load, depth8_noise, 8, Content::Noise)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(load, depth8_flat, 8, Content::Flat)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(load, depth24_noise, 24, Content::Noise)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(load, depth24_flat, 24, Content::Flat)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(save, depth1_noise, 1, Content::Noise)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(save, depth1_flat, 1, Content::Flat)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(save, depth8_noise, 8, Content::Noise)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(save, depth8_flat, 8, Content::Flat)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(save, depth24_noise, 24, Content::Noise)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(save, depth24_flat, 24, Content::Flat)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
