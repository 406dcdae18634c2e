// The module's row kernels in bytes per second of unpacked row, beside
// memcpy of the same bytes (the ceiling): PackBits unpacking and packing of
// photo, flat, noise and line-art rows, and the 24-bit plane interleave and
// split. Rows are 4000 pixels of 24 bits (12000 bytes), as in a large
// photo; sixteen different rows take turns so no single row is learnt.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "read/packed_rows.h"
#include "write/packbits.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t WIDTH = 4000;
constexpr size_t LENGTH = 3 * WIDTH;
constexpr size_t ROWS = 16;

enum class Content { Photo, Flat, Noise, LineArt };

// One plane row of the given content.
Bytes makeRow(Content content, std::mt19937 &random) {
  Bytes row(LENGTH);
  int level = static_cast<int>(random() % 256);
  for (size_t x = 0; x < LENGTH; ++x) {
    switch (content) {
      case Content::Photo:  // a slow drift with sensor noise: few runs
        level += static_cast<int>(random() % 7) - 3;
        level = level < 0 ? 0 : level > 255 ? 255 : level;
        row[x] = static_cast<uint8_t>(level);
        break;
      case Content::Flat:  // areas of one colour, some wider than a run
        if (random() % 200 == 0) level = static_cast<int>(random() % 256);
        row[x] = static_cast<uint8_t>(level);
        break;
      case Content::Noise:
        row[x] = static_cast<uint8_t>(random() >> 24);
        break;
      case Content::LineArt:  // white with thin dark strokes
        row[x] = random() % 24 < 2 ? static_cast<uint8_t>(random() % 64) : 0xFF;
        break;
    }
  }
  return row;
}

std::vector<Bytes> makeRows(Content content) {
  std::mt19937 random(static_cast<unsigned>(content) + 11);
  std::vector<Bytes> rows;
  for (size_t k = 0; k < ROWS; ++k) rows.push_back(makeRow(content, random));
  return rows;
}

void finish(benchmark::State &state, size_t bytesPerIteration) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytesPerIteration));
}

void rowMemcpy(benchmark::State &state) {
  const std::vector<Bytes> rows = makeRows(Content::Noise);
  Bytes out(LENGTH);
  size_t k = 0;
  for (auto _ : state) {
    std::memcpy(out.data(), rows[k++ % ROWS].data(), LENGTH);
    benchmark::ClobberMemory();
  }
  finish(state, LENGTH);
}

void packRow(benchmark::State &state, Content content) {
  const std::vector<Bytes> rows = makeRows(content);
  Bytes packed(4 * LENGTH);
  size_t k = 0, written = 0;
  for (auto _ : state) {
    written += static_cast<size_t>(pict::packRow(rows[k++ % ROWS].data(), static_cast<int32_t>(LENGTH), packed.data()));
    benchmark::ClobberMemory();
  }
  state.counters["packed%"] = benchmark::Counter(
      100.0 * static_cast<double>(written) / (static_cast<double>(state.iterations()) * LENGTH));
  finish(state, LENGTH);
}

void unpackRow(benchmark::State &state, Content content) {
  const std::vector<Bytes> rows = makeRows(content);
  std::vector<Bytes> packed;
  for (const Bytes &row : rows) {
    Bytes out(4 * LENGTH);
    out.resize(static_cast<size_t>(pict::packRow(row.data(), static_cast<int32_t>(LENGTH), out.data())));
    out.erase(out.begin(), out.begin() + 2);  // the unpacker sees the packets alone
    packed.push_back(out);
  }
  Bytes row(LENGTH);
  size_t k = 0;
  for (auto _ : state) {
    const Bytes &in = packed[k++ % ROWS];
    pict::unpackRow(in.data(), static_cast<uint32_t>(in.size()), row.data(), static_cast<uint32_t>(LENGTH));
    benchmark::ClobberMemory();
  }
  finish(state, LENGTH);
}

void interleavePlanes(benchmark::State &state) {
  const std::vector<Bytes> rows = makeRows(Content::Photo);
  Bytes out(LENGTH);
  size_t k = 0;
  for (auto _ : state) {
    pict::interleavePlanes(rows[k++ % ROWS].data(), out.data(), static_cast<uint32_t>(WIDTH));
    benchmark::ClobberMemory();
  }
  finish(state, LENGTH);
}

void splitPlanes(benchmark::State &state) {
  const std::vector<Bytes> rows = makeRows(Content::Photo);
  Bytes out(LENGTH);
  size_t k = 0;
  for (auto _ : state) {
    pict::splitPlanes(rows[k++ % ROWS].data(), static_cast<int32_t>(WIDTH), out.data());
    benchmark::ClobberMemory();
  }
  finish(state, LENGTH);
}

BENCHMARK(rowMemcpy);
BENCHMARK_CAPTURE(unpackRow, photo, Content::Photo);
BENCHMARK_CAPTURE(unpackRow, flat, Content::Flat);
BENCHMARK_CAPTURE(unpackRow, noise, Content::Noise);
BENCHMARK_CAPTURE(unpackRow, lineart, Content::LineArt);
BENCHMARK_CAPTURE(packRow, photo, Content::Photo);
BENCHMARK_CAPTURE(packRow, flat, Content::Flat);
BENCHMARK_CAPTURE(packRow, noise, Content::Noise);
BENCHMARK_CAPTURE(packRow, lineart, Content::LineArt);
BENCHMARK(interleavePlanes);
BENCHMARK(splitPlanes);

}  // namespace
