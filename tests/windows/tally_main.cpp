// main() of the Windows test programs: GoogleTest's run, then the tally
// line scripts/windows.sh requires, "N passed, M failed", last.
#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char **argv) {
  testing::InitGoogleTest(&argc, argv);
  int status = RUN_ALL_TESTS();
  const testing::UnitTest &unit = *testing::UnitTest::GetInstance();
  if (unit.skipped_test_count() > 0) std::printf("%d skipped\n", unit.skipped_test_count());
  std::printf("%d passed, %d failed\n", unit.successful_test_count(), unit.failed_test_count());
  std::fflush(stdout);
  return status;
}
