// A host for fltSave in tests: a source bitmap and the working bitmap that
// prepareBitmap hands out, rows served by getRow, faults on request, and a
// record of every callback with where it fell among the kernel calls.
// Also a reader of the saved files that decodes them independently of the
// module's load driver.
#ifndef PICTFILTER_TESTS_SAVE_HOST_H
#define PICTFILTER_TESTS_SAVE_HOST_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "fake_kernel.h"
#include "interface/filter.h"
#include "picture_builder.h"

namespace savehost {

using Bytes = std::vector<uint8_t>;
constexpr const char *FILE_NAME = "out.pict";

struct Host {
  BitmapDescriptor source{};
  BitmapDescriptor work{};
  int32_t depth = 8;
  // The picture's rows, top first, as getRow delivers them: the working
  // depth's bytes, or blue-green-red triplets for 24 bits.
  std::vector<Bytes> rows;
  Bytes rowStorage;  // where rowBuffer points
  int32_t convertFlags = 0;

  // Behaviour.
  int32_t prepareResult = 1;
  int32_t prepareAddsFlags = 0;  // ORed into convertFlags by prepareBitmap
  int failRowCall = 0;           // this getRow call (from 1) fails...
  int32_t rowFailure = 0;        // ...with this result

  // Record.
  int prepares = 0, releases = 0;
  bool workNullOnEntry = false, rowBufferNullOnEntry = false;
  int32_t flagsAtPrepare = 0, depthAtPrepare = 0, oneAtPrepare = 0;
  FltOpaque data2AtPrepare = 0;
  void *scratchAtPrepare = nullptr, *scratchAtRelease = nullptr;
  int32_t *flagsAddressAtPrepare = nullptr, *flagsAddressAtRelease = nullptr;
  BitmapDescriptor *workAtRelease = nullptr;
  std::vector<int32_t> rowIndices, rowFlags, rowOnes;
  std::vector<const uint8_t *> rowDestinations;
  std::vector<int> writesAtRow;  // kernel writes done when each getRow came
  size_t kernelCallsAtRelease = 0;
  bool argumentsMatch = true;  // source, workBitmap and callbackData2 as handed out

  int32_t rowLength() const {
    if (work.width < 0) return 0;
    return static_cast<int32_t>(build::rowLength(depth, work.width));
  }
};

inline Host *&scratchHost(void *scratch) { return *static_cast<Host **>(scratch); }

inline int32_t FLT_CALL prepareBitmap(BitmapDescriptor *source, BitmapDescriptor **workBitmap,
                                      int32_t bitsPerPixel, int32_t *convertFlags,
                                      uint8_t **rowBuffer, int32_t one, FltOpaque callbackData,
                                      FltOpaque callbackData2, void *scratch) {
  Host &host = *reinterpret_cast<Host *>(callbackData);
  ++host.prepares;
  host.argumentsMatch &= source == &host.source;
  host.workNullOnEntry = *workBitmap == nullptr;
  host.rowBufferNullOnEntry = *rowBuffer == nullptr;
  host.flagsAtPrepare = *convertFlags;
  host.flagsAddressAtPrepare = convertFlags;
  host.depthAtPrepare = bitsPerPixel;
  host.oneAtPrepare = one;
  host.data2AtPrepare = callbackData2;
  host.scratchAtPrepare = scratch;
  scratchHost(scratch) = &host;  // the scratch area is the host's to use
  *convertFlags |= host.prepareAddsFlags;
  host.rowStorage.assign(static_cast<size_t>(std::max(1, host.rowLength())), 0xC7);
  *workBitmap = &host.work;
  *rowBuffer = host.rowStorage.data();
  return host.prepareResult;
}

inline int32_t FLT_CALL releaseBitmap(BitmapDescriptor *source, BitmapDescriptor **workBitmap,
                                      int32_t *convertFlags, uint8_t **rowBuffer,
                                      void *scratch) {
  Host &host = *scratchHost(scratch);
  ++host.releases;
  host.argumentsMatch &= source == &host.source && *rowBuffer == host.rowStorage.data();
  host.workAtRelease = *workBitmap;
  host.flagsAddressAtRelease = convertFlags;
  host.scratchAtRelease = scratch;
  host.kernelCallsAtRelease = fake::kernel().log.size();
  return 12345;  // ignored
}

inline int32_t FLT_CALL getRow(BitmapDescriptor *source, BitmapDescriptor *workBitmap,
                               uint8_t *destination, int32_t rowIndex, int32_t one,
                               int32_t convertFlags, FltOpaque callbackData,
                               FltOpaque callbackData2) {
  Host &host = *reinterpret_cast<Host *>(callbackData);
  host.argumentsMatch &= source == &host.source && workBitmap == &host.work &&
                         callbackData2 == host.data2AtPrepare;
  host.rowIndices.push_back(rowIndex);
  host.rowFlags.push_back(convertFlags);
  host.rowOnes.push_back(one);
  host.rowDestinations.push_back(destination);
  host.writesAtRow.push_back(fake::kernel().writes);
  if (static_cast<int>(host.rowIndices.size()) == host.failRowCall) return host.rowFailure;
  int32_t pictureRow =
      source->rowOrder == FLT_ROWS_BOTTOM_UP ? source->height - 1 - rowIndex : rowIndex;
  const Bytes &row = host.rows.at(static_cast<size_t>(pictureRow));
  std::memcpy(destination, row.data(), row.size());
  return 1;
}

// Random rows, or rows of one value, in the length getRow delivers.
inline std::vector<Bytes> makeRows(int depth, int width, int height, bool flat,
                                   unsigned seed = 1) {
  std::mt19937 random(seed);
  size_t length = depth == 24 ? 3u * static_cast<size_t>(width) : build::rowLength(depth, width);
  std::vector<Bytes> rows(static_cast<size_t>(height), Bytes(length));
  uint8_t value = static_cast<uint8_t>(random());
  for (Bytes &row : rows)
    for (uint8_t &b : row) b = flat ? value : static_cast<uint8_t>(random());
  return rows;
}

// A host with a working bitmap of that size and, below 24 bits, a palette
// of `colours` entries.
inline Host makeHost(int depth, int width, int height, int colours = 2, bool flat = false) {
  Host host;
  host.depth = depth;
  host.source.width = host.work.width = width;
  host.source.height = host.work.height = height;
  host.work.bitsPerPixel = depth;
  host.work.colorsUsed = depth == 24 ? 0 : colours;
  for (int k = 0; k < 256; ++k)
    host.work.bitmapInfo.bmiColors[k] = {static_cast<uint8_t>(k), static_cast<uint8_t>(k * 3),
                                         static_cast<uint8_t>(255 - k), 0};
  if (width > 0 && height > 0 && width <= 65535) host.rows = makeRows(depth, width, height, flat);
  return host;
}

inline int32_t saveAs(Host &host, int32_t bitsPerPixel) {
  SaveRequest request{};
  request.fileName = FILE_NAME;
  request.bitmap = &host.source;
  request.bitsPerPixel = bitsPerPixel;
  request.convertFlags = host.convertFlags;
  request.callbackData = reinterpret_cast<FltOpaque>(&host);
  request.callbackData2 = 0x2222;
  request.prepareBitmap = prepareBitmap;
  request.releaseBitmap = releaseBitmap;
  request.getRow = getRow;
  int32_t result = fltSave(&request);
  host.convertFlags = request.convertFlags;
  return result;
}

inline int32_t save(Host &host) { return saveAs(host, host.depth); }

// The kernel calls in short: "open alloc alloc write free#1 free#2 close".
inline std::string kernelOps() {
  std::string text;
  for (const fake::Call &call : fake::kernel().log) {
    if (!text.empty()) text += ' ';
    switch (call.op) {
      case fake::Op::Open: text += "open"; break;
      case fake::Op::Alloc: text += "alloc"; break;
      case fake::Op::Write: text += "write"; break;
      case fake::Op::Close: text += "close"; break;
      case fake::Op::Free: text += "free#" + std::to_string(call.a); break;
      default: text += "other"; break;
    }
  }
  return text;
}

// The sizes of the writes: blocks of 32767 and one shorter last block.
inline std::vector<int64_t> writeSizes() {
  std::vector<int64_t> sizes;
  for (const fake::Call &call : fake::kernel().calls(fake::Op::Write)) sizes.push_back(call.a);
  return sizes;
}

inline void expectBlocks(size_t fileSize) {
  std::vector<int64_t> sizes = writeSizes();
  std::vector<int64_t> expected(fileSize / 32767, 32767);
  if (fileSize % 32767) expected.push_back(static_cast<int64_t>(fileSize % 32767));
  EXPECT_EQ(sizes, expected);
}

// A saved picture taken apart by its layout: the rows unpacked (24-bit rows
// as their three planes) and whether a pad byte came before 0x00 0xFF.
struct Saved {
  std::vector<Bytes> rows;
  bool padded = false;
  bool wellFormed = false;
};

inline Saved readSaved(const Bytes &file, size_t headLength, size_t rowLength, size_t height) {
  Saved saved;
  size_t at = headLength;
  for (size_t r = 0; r < height; ++r) {
    size_t countWidth = rowLength <= 250 ? 1 : 2;
    if (at + countWidth > file.size()) return saved;
    size_t count = countWidth == 1 ? file[at] : (size_t{file[at]} << 8) | file[at + 1];
    at += countWidth;
    size_t end = at + count;
    if (end > file.size()) return saved;
    Bytes row;
    while (at < end) {
      uint8_t header = file[at++];
      if (header < 0x80) {
        if (at + header + 1u > end) return saved;
        row.insert(row.end(), file.begin() + static_cast<long>(at),
                   file.begin() + static_cast<long>(at + header + 1u));
        at += header + 1u;
      } else if (header > 0x80) {
        if (at >= end) return saved;
        row.insert(row.end(), 257u - header, file[at++]);
      } else {
        return saved;
      }
    }
    if (row.size() != rowLength) return saved;
    saved.rows.push_back(row);
  }
  if (file.size() == at + 3 && file[at] == 0) {
    saved.padded = true;
    ++at;
  }
  saved.wellFormed = file.size() == at + 2 && file[at] == 0x00 && file[at + 1] == 0xFF;
  return saved;
}

// Blue-green-red triplets as the file stores them: red, green, blue planes.
inline Bytes planes(const Bytes &triplets) {
  size_t w = triplets.size() / 3;
  Bytes out(triplets.size());
  for (size_t k = 0; k < w; ++k) {
    out[k] = triplets[3 * k + 2];
    out[w + k] = triplets[3 * k + 1];
    out[2 * w + k] = triplets[3 * k];
  }
  return out;
}

}  // namespace savehost

#endif
