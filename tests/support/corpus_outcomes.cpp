#include "corpus_outcomes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

#include "module_host.h"

namespace corpus {

std::vector<std::pair<std::string, bool>> files(const std::filesystem::path &root) {
  std::vector<std::pair<std::string, bool>> result;
  std::ifstream manifest(root / "MANIFEST.tsv");
  std::string line;
  std::getline(manifest, line);  // column names
  while (std::getline(manifest, line)) {
    std::vector<std::string> columns;
    std::stringstream fields(line);
    for (std::string field; std::getline(fields, field, '\t');) columns.push_back(field);
    if (columns.size() > 8) result.emplace_back(columns[0], columns[8] != "no");
  }
  std::sort(result.begin(), result.end());
  return result;
}

int32_t FLT_CALL countRow(BitmapDescriptor *, const uint8_t *row, int32_t, FltOpaque data) {
  auto *delivery = reinterpret_cast<Delivery *>(data);
  // Every byte of the row is touched, so a row shorter than its length shows.
  size_t length = testhost::deliveredRowLength(delivery->info);
  for (size_t i = 0; i < length; ++i) delivery->checksum = delivery->checksum * 31 + row[i];
  ++delivery->rows;
  return 1;
}

int32_t requestedDepth(const FileInfo &info) {
  int32_t depth = info.bitsPerPixel;
  return depth == 1 || depth == 4 || depth == 8 || depth == 24 || depth == 32 ? depth : 8;
}

std::string outcome(int32_t infoResult, const Delivery &delivery, const BitmapDescriptor &bitmap,
                    int32_t loadResult) {
  uint32_t palette = 0;
  for (int32_t i = 0; i < std::clamp(bitmap.colorsUsed, 0, 256); ++i) {
    const RGBQUAD &c = bitmap.bitmapInfo.bmiColors[i];
    palette = ((palette * 31 + c.rgbRed) * 31 + c.rgbGreen) * 31 + c.rgbBlue;
  }
  std::ostringstream line;
  line << infoResult;
  if (infoResult == FLT_OK)
    line << " " << delivery.info.width << "x" << delivery.info.height << "x"
         << delivery.info.bitsPerPixel;
  line << " load " << loadResult << " rows " << delivery.rows << " sum " << std::hex
       << delivery.checksum << std::dec << " palette " << bitmap.colorsUsed << ":" << std::hex
       << palette;
  return line.str();
}

void expectGolden(const std::string &outcomes, const std::filesystem::path &golden) {
  std::ifstream expectedFile(golden);
  ASSERT_TRUE(expectedFile) << "missing " << golden;
  std::map<std::string, std::string> expected;
  for (std::string line; std::getline(expectedFile, line);) {
    auto tab = line.find('\t');
    expected[line.substr(0, tab)] = line.substr(tab + 1);
  }
  std::stringstream actual(outcomes);
  size_t seen = 0;
  for (std::string line; std::getline(actual, line); ++seen) {
    auto tab = line.find('\t');
    std::string name = line.substr(0, tab);
    auto found = expected.find(name);
    if (found == expected.end()) {
      ADD_FAILURE() << name << ": not in the golden list (" << line.substr(tab + 1) << ")";
    } else {
      EXPECT_EQ(line.substr(tab + 1), found->second) << name;
    }
  }
  EXPECT_EQ(seen, expected.size()) << "the golden list names files the corpus lacks";
}

}  // namespace corpus
