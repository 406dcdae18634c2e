// Every picture of the sample corpus through fltInfo and fltLoad on the fake
// kernel, the way a host loads them: nothing may crash, stay open or stay
// allocated, and no load may hand on more rows than the picture's height.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "fake_kernel.h"

namespace {

using fake::kernel;

int32_t FLT_CALL infoThroughFltInfo(const char *fileName, FileInfo *info) {
  int32_t file = kernelOpen(fileName, KERNEL_OPEN_BINARY, KERNEL_PERMISSION_READ);
  if (file < 0) return FLT_ERR_OPEN;
  FileInfoRequest request{file, info};
  int32_t result = fltInfo(&request);
  kernelClose(file);
  return result;
}

struct Delivery {
  FileInfo info{};
  uint64_t rows = 0;
  uint32_t checksum = 0;
};

size_t handedOnLength(const FileInfo &info) {
  size_t w = info.width < 0 ? 0 : static_cast<size_t>(info.width);
  switch (info.bitsPerPixel) {
    case 1: return (w + 7) / 8;
    case 4: return (w + 1) / 2;
    case 8: return w;
    case 24: return 3 * w;
    case 32: return 4 * w;
    default: return 0;
  }
}

int32_t FLT_CALL countRow(BitmapDescriptor *, const uint8_t *row, int32_t, FltOpaque data) {
  auto *delivery = reinterpret_cast<Delivery *>(data);
  // Every byte of the row is touched, so a row shorter than its length shows.
  size_t length = handedOnLength(delivery->info);
  for (size_t i = 0; i < length; ++i) delivery->checksum = delivery->checksum * 31 + row[i];
  ++delivery->rows;
  return 1;
}

class LoadCorpus : public fake::KernelTest {};

TEST_F(LoadCorpus, EveryPictureLoadsWithoutHarm) {
  namespace fs = std::filesystem;
  const fs::path root = PICT_CORPUS_DIR;
  if (!fs::is_directory(root)) GTEST_SKIP() << "no sample corpus at " << root;
  std::vector<fs::path> files;
  for (const auto &entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    std::string name = entry.path().filename().string();
    if (name == "README.md" || name == "MANIFEST.tsv") continue;
    files.push_back(entry.path());
  }
  ASSERT_FALSE(files.empty());

  kernel().logCalls = false;
  std::map<int32_t, int> results;
  for (const fs::path &path : files) {
    std::ifstream in(path, std::ios::binary);
    fake::Bytes bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    for (int32_t readBufferSize : {32768, 7}) {
      kernel().reset();
      kernel().logCalls = false;
      kernel().putFile("corpus.pict", bytes);
      Delivery delivery;
      bool known = infoThroughFltInfo("corpus.pict", &delivery.info) == FLT_OK;
      BitmapDescriptor bitmap{};
      int32_t depth = delivery.info.bitsPerPixel;
      bitmap.bitsPerPixel = depth == 1 || depth == 4 || depth == 8 || depth == 24 || depth == 32 ? depth : 8;
      LoadRequest request{"corpus.pict", &bitmap, countRow, reinterpret_cast<FltOpaque>(&delivery),
                          infoThroughFltInfo, readBufferSize};
      int32_t result = fltLoad(&request);
      if (readBufferSize == 32768) ++results[result];
      std::ostringstream where;
      where << path.string() << ", read-ahead " << readBufferSize;
      SCOPED_TRACE(where.str());
      expectBalanced();
      if (known) {
        EXPECT_LE(delivery.rows, static_cast<uint64_t>(std::max(0, delivery.info.height)));
      } else {
        EXPECT_EQ(delivery.rows, 0u);
      }
    }
  }
  // g++ 12 at -O3 warns falsely about string concatenation: a stream.
  std::ostringstream summary;
  summary << "[ corpus   ] " << files.size() << " pictures, results";
  for (auto [result, count] : results) summary << " " << result << ":" << count;
  std::cout << summary.str() << "\n";
  EXPECT_GT(results[FLT_OK], 0) << "no picture of the corpus loaded";
}

}  // namespace
