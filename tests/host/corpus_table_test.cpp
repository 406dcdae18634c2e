// The sample corpus as a user meets it: every real-world picture (the
// fuzzer's queue left aside) converted to PPM by `pict`, GraphicsMagick and
// ImageMagick. Which of them succeed for each picture, and whether `pict`'s
// pixels are GraphicsMagick's, are held against the golden list
// corpus_table.tsv, and the README's table of the counts against what was
// measured, so that neither goes stale.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/wait.h>
#include <thread>

#include "host_test_support.h"

namespace {

namespace fs = std::filesystem;

std::string quote(const std::string &s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

bool succeeds(const std::string &command) {
  const int status = std::system((command + " >/dev/null 2>&1 </dev/null").c_str());
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool have(const std::string &program) { return succeeds("command -v " + program); }

struct Picture {
  std::string file;
  bool preamble = true;
};

std::vector<Picture> realWorldPictures(const fs::path &root) {
  std::vector<Picture> pictures;
  std::ifstream in(root / "MANIFEST.tsv");
  std::string line;
  std::getline(in, line);  // column names
  while (std::getline(in, line)) {
    std::vector<std::string> columns;
    std::stringstream fields(line);
    for (std::string field; std::getline(fields, field, '\t');) columns.push_back(field);
    if (columns.size() < 9 || columns[0].rfind("fuzz-", 0) == 0) continue;
    pictures.push_back({columns[0], columns[8] != "no"});
  }
  return pictures;
}

// file -> kind (raster or drawing), then ok or fail for pict, gm and im,
// then whether pict's pixels are gm's.
struct Golden {
  std::string kind;
  std::string outcomes;  // "pict gm im same", each ok or fail, then yes or no
};

// Whether `ours` is `theirs`, pixel for pixel. GraphicsMagick's canvas is
// the clip region where that is larger than the frame, with the frame at
// its top left: that part is compared.
bool samePixels(const hosttest::Image &ours, const hosttest::Image &theirs) {
  if (ours.width == 0 || theirs.width < ours.width || theirs.height < ours.height) return false;
  for (int32_t y = 0; y < ours.height; ++y)
    for (int32_t x = 0; x < ours.width; ++x)
      if (ours.colour(x, y) != theirs.colour(x, y)) return false;
  return true;
}

std::map<std::string, Golden> readGolden(const std::string &path) {
  std::map<std::string, Golden> golden;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::stringstream fields(line);
    std::string file, kind, p, g, i, same;
    std::getline(fields, file, '\t');
    std::getline(fields, kind, '\t');
    std::getline(fields, p, '\t');
    std::getline(fields, g, '\t');
    std::getline(fields, i, '\t');
    std::getline(fields, same, '\t');
    golden[file] = {kind, p + " " + g + " " + i + " " + same};
  }
  return golden;
}

TEST(CorpusTable, WhoConvertsWhatMatchesTheGoldenListAndTheReadme) {
  const fs::path root = PICT_CORPUS_DIR;
  if (!fs::is_directory(root)) GTEST_SKIP() << "no sample corpus at " << root;
  if (!have("gm") || !have("convert-im6.q16")) GTEST_SKIP() << "gm or convert-im6.q16 is not installed";
  const std::map<std::string, Golden> golden = readGolden(PICT_SOURCE_DIR "/tests/host/corpus_table.tsv");
  const std::vector<Picture> pictures = realWorldPictures(root);
  ASSERT_FALSE(pictures.empty());

  // Three programs per picture, a few pictures at a time.
  std::vector<std::string> outcomes(pictures.size());
  std::atomic<size_t> next{0};
  hosttest::ScratchFolder scratch;
  auto work = [&]() {
    for (size_t k; (k = next++) < pictures.size();) {
      const std::string base = scratch / std::to_string(k);
      const Picture &picture = pictures[k];
      const std::string in = (root / picture.file).string();
      // The peers want the preamble that resource data lacks.
      std::string peerIn = in;
      if (!picture.preamble) {
        peerIn = base + ".in.pict";
        std::ifstream from(in, std::ios::binary);
        std::ofstream to(peerIn, std::ios::binary);
        to << std::string(512, '\0') << from.rdbuf();
      }
      const bool p = hosttest::pict({"convert", in, base + ".pict.ppm"}).status == 0;
      const bool g = succeeds("timeout 60 gm convert " + quote("pict:" + peerIn) + " " + quote("ppm:" + base + ".gm.ppm"));
      const bool i =
          succeeds("timeout 60 convert-im6.q16 " + quote("pict:" + peerIn) + " " + quote("ppm:" + base + ".im.ppm"));
      outcomes[k] = std::string(p ? "ok" : "fail") + " " + (g ? "ok" : "fail") + " " + (i ? "ok" : "fail");
    }
  };
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w) workers.emplace_back(work);
  for (std::thread &t : workers) t.join();
  for (size_t k = 0; k < pictures.size(); ++k) {
    const std::string base = scratch / std::to_string(k);
    const bool same = outcomes[k].rfind("ok ok", 0) == 0 &&
                      samePixels(hosttest::readImage(base + ".pict.ppm"), hosttest::readImage(base + ".gm.ppm"));
    outcomes[k] += same ? " yes" : " no";
  }

  // Per source folder: raster pictures, and how many each program converts.
  struct Counts {
    int raster = 0, pict = 0, gm = 0, im = 0, same = 0;
  };
  std::map<std::string, Counts> table;
  Counts all;
  std::string listed;
  for (size_t k = 0; k < pictures.size(); ++k) {
    const std::string &file = pictures[k].file;
    auto entry = golden.find(file);
    if (entry == golden.end()) {
      ADD_FAILURE() << file << " is not in corpus_table.tsv";
      listed += file + "\t?\t" + outcomes[k] + "\n";
      continue;
    }
    EXPECT_EQ(outcomes[k], entry->second.outcomes) << file << " (pict gm im, same pixels as gm)";
    if (outcomes[k] != entry->second.outcomes) listed += file + "\t" + entry->second.kind + "\t" + outcomes[k] + "\n";
    if (entry->second.kind != "raster") continue;
    const std::string folder = file.substr(0, file.find('/'));
    for (Counts *c : {&table[folder], &all}) {
      ++c->raster;
      std::stringstream words(outcomes[k]);
      std::string p, g, i, same;
      words >> p >> g >> i >> same;
      c->pict += p == "ok";
      c->gm += g == "ok";
      c->im += i == "ok";
      c->same += same == "yes";
    }
  }
  std::replace(listed.begin(), listed.end(), ' ', '\t');
  if (!listed.empty()) std::cout << "[ measured ] (as in corpus_table.tsv)\n" << listed;

  std::ostringstream expected;
  expected << "| source | raster pictures | `pict` | GraphicsMagick | ImageMagick | `pict` = GraphicsMagick |\n";
  expected << "|---|---|---|---|---|---|\n";
  for (const auto &[folder, c] : table)
    expected << "| `" << folder << "/` | " << c.raster << " | " << c.pict << " | " << c.gm << " | " << c.im << " | "
             << c.same << " |\n";
  expected << "| all | " << all.raster << " | " << all.pict << " | " << all.gm << " | " << all.im << " | " << all.same
           << " |\n";
  std::ifstream readme(PICT_SOURCE_DIR "/README.md");
  std::stringstream text;
  text << readme.rdbuf();
  EXPECT_NE(text.str().find(expected.str()), std::string::npos) << "README.md should hold this table:\n"
                                                                  << expected.str();
}

}  // namespace
