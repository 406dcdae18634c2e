// Every picture of the sample corpus through fltInfo and fltLoad on the fake
// kernel, the way a host loads them: nothing may crash, stay open or stay
// allocated, and no load may hand on more rows than the picture's height.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "fake_kernel.h"
#include "module_host.h"

namespace {

using fake::kernel;

struct Delivery {
  FileInfo info{};
  uint64_t rows = 0;
  uint32_t checksum = 0;
};

int32_t FLT_CALL countRow(BitmapDescriptor *, const uint8_t *row, int32_t, FltOpaque data) {
  auto *delivery = reinterpret_cast<Delivery *>(data);
  // Every byte of the row is touched, so a row shorter than its length shows.
  size_t length = testhost::deliveredRowLength(delivery->info);
  for (size_t i = 0; i < length; ++i) delivery->checksum = delivery->checksum * 31 + row[i];
  ++delivery->rows;
  return 1;
}

class LoadCorpus : public fake::KernelTest {};

namespace fs = std::filesystem;

// The corpus's files with their MANIFEST entry: preamble "yes" or "no".
std::vector<std::pair<std::string, bool>> corpusFiles(const fs::path &root) {
  std::vector<std::pair<std::string, bool>> files;
  std::ifstream manifest(root / "MANIFEST.tsv");
  std::string line;
  std::getline(manifest, line);  // column names
  while (std::getline(manifest, line)) {
    std::vector<std::string> columns;
    std::stringstream fields(line);
    for (std::string field; std::getline(fields, field, '\t');) columns.push_back(field);
    if (columns.size() > 8) files.emplace_back(columns[0], columns[8] != "no");
  }
  std::sort(files.begin(), files.end());
  return files;
}

// One line of outcome for a picture: what fltInfo and fltLoad made of it,
// with a checksum of the rows delivered and of the palette.
std::string loadOutcome(const fake::Bytes &bytes, int32_t readBufferSize) {
  kernel().reset();
  kernel().logCalls = false;
  kernel().putFile("corpus.pict", bytes);
  Delivery delivery;
  int32_t infoResult = testhost::fileInfoFromPicture("corpus.pict", &delivery.info);
  bool known = infoResult == FLT_OK;
  BitmapDescriptor bitmap{};
  int32_t depth = delivery.info.bitsPerPixel;
  bitmap.bitsPerPixel = depth == 1 || depth == 4 || depth == 8 || depth == 24 || depth == 32 ? depth : 8;
  LoadRequest request{"corpus.pict", &bitmap, countRow, reinterpret_cast<FltOpaque>(&delivery),
                      testhost::fileInfoFromPicture, readBufferSize};
  int32_t result = fltLoad(&request);
  fake::KernelTest::expectBalanced();
  if (known) {
    EXPECT_LE(delivery.rows, static_cast<uint64_t>(std::max(0, delivery.info.height)));
  } else {
    EXPECT_EQ(delivery.rows, 0u);
  }
  uint32_t palette = 0;
  for (int32_t i = 0; i < std::clamp(bitmap.colorsUsed, 0, 256); ++i) {
    const RGBQUAD &c = bitmap.bitmapInfo.bmiColors[i];
    palette = ((palette * 31 + c.rgbRed) * 31 + c.rgbGreen) * 31 + c.rgbBlue;
  }
  std::ostringstream line;
  line << infoResult;
  if (known)
    line << " " << delivery.info.width << "x" << delivery.info.height << "x"
         << delivery.info.bitsPerPixel;
  line << " load " << result << " rows " << delivery.rows << " sum " << std::hex
       << delivery.checksum << std::dec << " palette " << bitmap.colorsUsed << ":" << std::hex
       << palette;
  return line.str();
}

// Every picture through fltInfo and fltLoad, as a host loads them
// (pictures kept without their preamble get a zeroed one, as the host
// gives them). The read-ahead size may not change what is delivered, and
// the outcomes are held against a golden list, so that a change in
// behaviour shows as a diff of one line. Run with PICT_UPDATE_GOLDEN=1 to
// write the list anew after a deliberate change.
TEST_F(LoadCorpus, OutcomesMatchTheGoldenListWhateverTheReadAhead) {
  const fs::path root = PICT_CORPUS_DIR;
  if (!fs::is_directory(root)) GTEST_SKIP() << "no sample corpus at " << root;
  const fs::path golden = fs::path(__FILE__).parent_path() / "corpus_outcomes.tsv";
  auto files = corpusFiles(root);
  ASSERT_FALSE(files.empty());

  std::ostringstream outcomes;
  std::map<int32_t, int> results;
  for (const auto &[name, hasPreamble] : files) {
    std::ifstream in(root / name, std::ios::binary);
    fake::Bytes bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (!hasPreamble) bytes.insert(bytes.begin(), 512, 0);
    SCOPED_TRACE(name);
    std::string outcome = loadOutcome(bytes, 32768);
    EXPECT_EQ(loadOutcome(bytes, 7), outcome) << "the read-ahead size changed the outcome";
    EXPECT_EQ(loadOutcome(bytes, 1), outcome) << "the read-ahead size changed the outcome";
    outcomes << name << "\t" << outcome << "\n";
    ++results[std::stoi(outcome.substr(outcome.find("load ") + 5))];
  }
  std::ostringstream summary;
  summary << "[ corpus   ] " << files.size() << " pictures, load results";
  for (auto [result, count] : results) summary << " " << result << ":" << count;
  std::cout << summary.str() << "\n";
  EXPECT_GT(results[FLT_OK], 0) << "no picture of the corpus loaded";

  if (std::getenv("PICT_UPDATE_GOLDEN")) {
    std::ofstream(golden) << outcomes.str();
    return;
  }
  std::ifstream expectedFile(golden);
  ASSERT_TRUE(expectedFile) << "missing " << golden;
  std::map<std::string, std::string> expected;
  for (std::string line; std::getline(expectedFile, line);) {
    auto tab = line.find('\t');
    expected[line.substr(0, tab)] = line.substr(tab + 1);
  }
  std::stringstream actual(outcomes.str());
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

}  // namespace
