// The list of temporary files and the private folder; the system calls
// are platform.h's.
#include "host/base/temp_files.h"

#include <atomic>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <new>
#include <set>

#include "host/base/platform.h"
#include "host/base/threads.h"

namespace host {

namespace {

struct Registry {
  Mutex lock;
  std::set<std::string> paths;
  std::string folder;
  bool closed = false;  // after the clean-up: nothing new is made
  bool atExitSet = false;
};

// Never destroyed: the stop handler and the exit handler may use it while
// static objects are being torn down.
Registry &registry() {
  static Registry *r = new Registry;
  return *r;
}

void removeAtExit() { removeAllTemporaries(); }

std::atomic<void (*)()> gSayOnStop{nullptr};

void stopped() {
  removeAllTemporaries();
  if (void (*say)() = gSayOnStop.load()) say();
}

void arrangeExit(Registry &r) {
  if (r.atExitSet) return;
  r.atExitSet = std::atexit(removeAtExit) == 0;
}

// After the clean-up nothing new is made.
bool open(const Registry &r) {
  if (!r.closed) return true;
  errno = ECANCELED;
  return false;
}

}  // namespace

void setUpFileHandling() {
  platform::removeOnStop(stopped);
  Registry &r = registry();
  std::lock_guard<Mutex> guard(r.lock);
  arrangeExit(r);
}

int createTemporary(const std::string &pattern, std::string &path) {
  Registry &r = registry();
  std::lock_guard<Mutex> guard(r.lock);
  if (!open(r)) return -1;
  // Made and listed under one lock, so a clean-up sees every file there is.
  const int fd = platform::createUnique(pattern, path);
  if (fd < 0) return -1;
  r.paths.insert(path);
  arrangeExit(r);
  return fd;
}

bool privateFolder(std::string &path) {
  Registry &r = registry();
  std::lock_guard<Mutex> guard(r.lock);
  if (!open(r)) return false;
  if (r.folder.empty()) {
    if (!platform::makeUniqueFolder(r.folder)) return false;
    arrangeExit(r);
  }
  path = r.folder;
  return true;
}

bool renameTemporary(const std::string &path, const std::string &target) {
  Registry &r = registry();
  std::lock_guard<Mutex> guard(r.lock);
  if (!open(r)) return false;
  if (!platform::moveOver(path, target)) return false;
  r.paths.erase(path);
  return true;
}

void removeTemporary(const std::string &path) {
  Registry &r = registry();
  std::lock_guard<Mutex> guard(r.lock);
  if (r.paths.erase(path) != 0) platform::removeFile(path);
}

void sayOnStop(void (*say)()) { gSayOnStop.store(say); }

void removeAllTemporaries() {
  Registry &r = registry();
  std::lock_guard<Mutex> guard(r.lock);
  r.closed = true;
  for (const std::string &path : r.paths) platform::removeFile(path);
  r.paths.clear();
  if (!r.folder.empty()) {
    std::error_code ignored;
    try {
      std::filesystem::remove_all(r.folder, ignored);
    } catch (const std::bad_alloc &) {
      // Nothing more can be done without memory.
    }
    r.folder.clear();
  }
}

}  // namespace host
