// The command line of `pict` as a user of getopt programs expects it:
// bundled flags, attached values, `--` before names that start with a dash,
// options refused where they do not apply, help for each command, and a
// version that needs no module.
#include <gtest/gtest.h>

#include "host_test_support.h"

using namespace hosttest;

namespace {

bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

TEST(CommandLine, BundlesFlagsAttachesValuesAndEndsOptionsAtDoubleDash) {
  ScratchFolder dir;
  writePng(dir / "a.png", patternImage(12, 5, 4));
  PictRun run = pict({"convert", "-qj2", "--to=pict", "-o" + (dir / "out"), dir / "a.png"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");  // -q took effect: no summary
  ASSERT_EQ(pict({"convert", dir / "out/a.pict", dir / "-b.pict"}).status, 0);

  run = pict({"convert", "--depth=24", "--", dir / "-b.pict", dir / "b.pict"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(contains(pict({"info", dir / "b.pict"}).out, "24 bits per pixel"));
}

TEST(CommandLine, RefusesWhatDoesNotApplyOrIsMalformed) {
  struct Case {
    std::vector<std::string> args;
    const char *message;
  };
  const Case cases[] = {
      {{"info", "--depth", "8", "a.pict"}, "--depth does not apply to 'pict info'"},
      {{"convert", "--json", "a.pict", "b.png"}, "--json does not apply to 'pict convert'"},
      {{"convert", "-qx", "a.pict", "b.png"}, "unknown option -x"},
      {{"convert", "--frobnicate", "a.pict", "b.png"}, "unknown option --frobnicate"},
      {{"convert", "a.pict", "b.png", "-j"}, "option -j needs a value"},
      {{"convert", "-j0", "a.pict", "b.png"}, "--jobs must be from 1 to 1024"},
      {{"convert", "--depth=7", "a.pict", "b.pict"}, "--depth takes 1, 4, 8 or 24"},
      {{"info", "--version"}, "--version takes no command"},
      {{"help", "frobnicate"}, "no command 'frobnicate'"},
  };
  for (const Case &c : cases) {
    PictRun run = pict(c.args);
    EXPECT_EQ(run.status, 2) << c.message;
    EXPECT_TRUE(contains(run.err, c.message)) << run.err;
  }
}

TEST(CommandLine, HelpForEachCommand) {
  PictRun convert = pict({"help", "convert"});
  ASSERT_EQ(convert.status, 0);
  EXPECT_EQ(pict({"convert", "--help"}).out, convert.out);
  EXPECT_EQ(pict({"convert", "a.pict", "-h"}).out, convert.out);
  EXPECT_TRUE(contains(convert.out, "--depth N"));
  EXPECT_FALSE(contains(convert.out, "--json"));
  PictRun info = pict({"info", "--help"});
  EXPECT_TRUE(contains(info.out, "--json"));
  EXPECT_FALSE(contains(info.out, "--depth"));
  EXPECT_EQ(pict({"help"}).out, pict({"--help"}).out);
}

TEST(CommandLine, VersionWithAndWithoutTheModule) {
  PictRun run = pict({"--version"});
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(contains(run.out, "pict ")) << run.out;
  EXPECT_TRUE(contains(run.out, "module /")) << run.out;
  run = pict({"--version", "--module", "/nonexistent/libpictfilter.so"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(contains(run.out, "module not loaded")) << run.out;
}

}  // namespace
