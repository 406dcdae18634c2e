// Replays files through a fuzzer's entry point without libFuzzer, so the
// sample corpus and every past finding run as ordinary tests. Arguments are
// files or folders (walked recursively); a missing folder is skipped with a
// note, so the run still passes where the shared corpus is absent.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace fs = std::filesystem;

namespace {
void replay(const fs::path &file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
}
}  // namespace

int main(int argc, char **argv) {
  size_t count = 0;
  for (int i = 1; i < argc; ++i) {
    fs::path arg = argv[i];
    if (!fs::exists(arg)) {
      std::printf("skipped (absent): %s\n", argv[i]);
      continue;
    }
    if (fs::is_regular_file(arg)) {
      replay(arg);
      ++count;
      continue;
    }
    std::vector<fs::path> files;
    for (const auto &entry : fs::recursive_directory_iterator(arg))
      if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    for (const auto &file : files) {
      replay(file);
      ++count;
    }
  }
  std::printf("replayed %zu files\n", count);
  return 0;
}
