// Batches as users run them over folder trees: the inputs' folders kept
// under -o DIR (made however deep), -r walking folders for images by
// content, --include choosing by name, --no-clobber skipping what exists.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "host_test_support.h"

using namespace hosttest;

namespace {

std::vector<std::string> filesUnder(const std::string &folder) {
  std::vector<std::string> found;
  for (const auto &entry : std::filesystem::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) found.push_back(std::filesystem::relative(entry.path(), folder).generic_string());
  std::sort(found.begin(), found.end());
  return found;
}

TEST(Batch, KeepsFoldersWalksAndSkips) {
  ScratchFolder dir;
  for (const char *folder : {"in", "in/a", "in/a/b", "in/c"}) ::mkdir((dir / folder).c_str(), 0700);
  writePng(dir / "in/a/b/x.png", patternImage(6, 4, 3));
  writePng(dir / "in/c/x.png", patternImage(6, 4, 3));
  ASSERT_EQ(pict({"convert", "-q", dir / "in/c/x.png", dir / "in/top.pct"}).status, 0);
  writeFile(dir / "in/c/notes.txt", {'h', 'i', '\n'});

  // Inputs named relative to the working folder keep their folders.
  const std::string run = "cd '" + dir.path() + "' && ";
  PictRun made = pict({"convert", "-r", "--to", "bmp", "-o", dir / "out/deep/er", dir / "in"});
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(filesUnder(dir / "out/deep/er"), (std::vector<std::string>{"a/b/x.bmp", "c/x.bmp", "top.bmp"}))
      << "an absolute folder keeps the folders below it";
  ASSERT_EQ(std::system((run + "'" + PICT_PROGRAM + "' convert -q --to pbm -o rel in/a/b/x.png in/c/x.png").c_str()), 0);
  EXPECT_EQ(filesUnder(dir / "rel"), (std::vector<std::string>{"in/a/b/x.pbm", "in/c/x.pbm"}));

  PictRun chosen = pict({"convert", "-r", "--include", "*.pct", "--to", "png", "-o", dir / "only", dir / "in"});
  ASSERT_EQ(chosen.status, 0) << chosen.err;
  EXPECT_EQ(filesUnder(dir / "only"), std::vector<std::string>{"top.png"});

  PictRun again = pict({"convert", "-r", "--no-clobber", "--to", "bmp", "-o", dir / "out/deep/er", dir / "in"});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.err.find("converted 0 of 3 files, 3 skipped (already there)"), std::string::npos) << again.err;

  PictRun folder = pict({"convert", "--to", "png", "-o", dir / "x", dir / "in"});
  EXPECT_EQ(folder.status, 4);
  EXPECT_NE(folder.err.find("is a folder (give -r to convert what it holds)"), std::string::npos) << folder.err;
}

// A batch stopped by Ctrl-C says what it did: the files converted, failed,
// skipped and not done; the finished outputs stay, the rest leave nothing.
TEST(Batch, SaysWhatWasDoneWhenInterrupted) {
  ScratchFolder dir;
  ::mkdir((dir / "in").c_str(), 0700);
  for (int i = 0; i < 200; ++i) writePng(dir / ("in/p" + std::to_string(i) + ".png"), patternImage(40, 30, 5));
  const std::string script = std::string("cd \"$(dirname \"$0\")\"\n") +
                             "(env --default-signal=INT '" + PICT_PROGRAM +
                             "' convert --to png --resize 2000x2000! -j 2 -o out in/*.png 2>err; echo $? >status) &\n"
                             "until [ -n \"$(ls out/in 2>/dev/null)\" ]; do sleep 0.01; done\n"
                             "pkill -INT -f 'resize 2000x2000! -j 2 -o out'\nwait\n";
  writeFile(dir / "stop.sh", Bytes(script.begin(), script.end()));
  ASSERT_EQ(std::system(("bash '" + dir / "stop.sh" + "'").c_str()), 0);
  const Bytes errBytes = readFile(dir / "err");
  const std::string err(errBytes.begin(), errBytes.end());
  EXPECT_EQ(readFile(dir / "status"), (Bytes{'1', '3', '0', '\n'}));
  const size_t converted = filesUnder(dir / "out").size();
  EXPECT_LT(converted, 200u);
  EXPECT_NE(err.find("pict: interrupted: converted " + std::to_string(converted) + " of 200 files, 0 failed, 0 skipped"),
            std::string::npos)
      << err;
}

}  // namespace
