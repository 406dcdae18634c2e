// Read before GoogleTest's own headers in the Windows test build. MinGW's
// win32 thread model has no std::mutex or std::condition_variable, which
// GoogleTest's Notification (used only by its own thread tests) is made
// of; this stands in for it. Our tests start no threads.
#ifndef PICTFILTER_TESTS_GTEST_NOTIFICATION_H
#define PICTFILTER_TESTS_GTEST_NOTIFICATION_H

#ifdef __cplusplus
#include <atomic>

#define GTEST_HAS_NOTIFICATION_ 1

namespace testing::internal {

class Notification {
 public:
  Notification() = default;
  Notification(const Notification &) = delete;
  Notification &operator=(const Notification &) = delete;
  void Notify() { notified_.store(true); }
  void WaitForNotification() {
    while (!notified_.load()) {
    }
  }

 private:
  std::atomic<bool> notified_{false};
};

}  // namespace testing::internal
#endif

#endif
