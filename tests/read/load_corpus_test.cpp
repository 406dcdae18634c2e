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

#include "corpus_outcomes.h"
#include "fake_kernel.h"
#include "module_host.h"

namespace {

using fake::kernel;

using corpus::Delivery;

class LoadCorpus : public fake::KernelTest {};

namespace fs = std::filesystem;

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
  bitmap.bitsPerPixel = corpus::requestedDepth(delivery.info);
  LoadRequest request{"corpus.pict", &bitmap, corpus::countRow,
                      reinterpret_cast<FltOpaque>(&delivery), testhost::fileInfoFromPicture,
                      readBufferSize};
  int32_t result = fltLoad(&request);
  fake::KernelTest::expectBalanced();
  if (known) {
    EXPECT_LE(delivery.rows, static_cast<uint64_t>(std::max(0, delivery.info.height)));
  } else {
    EXPECT_EQ(delivery.rows, 0u);
  }
  return corpus::outcome(infoResult, delivery, bitmap, result);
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
  auto files = corpus::files(root);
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
  corpus::expectGolden(outcomes.str(), golden);
}

}  // namespace
