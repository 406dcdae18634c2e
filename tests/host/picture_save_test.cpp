// The save bridge against the real module, for what the program cannot
// reach from the command line.
#include <gtest/gtest.h>

#include "host/bridge/picture_save.h"
#include "host_test_support.h"

using namespace hosttest;

namespace {

// An image the host lets through but the module refuses to describe (no
// rows, so no colours for a colour table) is reported as the save's
// refusal, not as a picture that cannot be loaded.
TEST(SavePicture, ModuleRefusalHasItsOwnMessage) {
  host::Module module;
  std::string error;
  ASSERT_TRUE(module.load(PICT_MODULE, error)) << error;
  ScratchFolder dir;
  host::MemoryImage image;
  image.setSize(4, 0, false);
  host::Outcome outcome;
  std::vector<std::string> notes;
  EXPECT_FALSE(host::savePicture(module, dir / "out.pict", image, {}, outcome, notes));
  EXPECT_EQ(outcome.failure, host::Failure::Unsupported);
  EXPECT_EQ(outcome.code, FLT_ERR_UNSUPPORTED);
  EXPECT_EQ(outcome.message, "the filter module cannot describe an image of 4 x 0 pixels as a 1-bit picture");
}

}  // namespace
