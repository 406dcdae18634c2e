// Temporary files, atomic replacement of outputs, and their removal when the
// program is interrupted.
#include "host/support/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

namespace host {

namespace {

mode_t gUmask = 022;

// Paths of live temporary files, for the signal handler. Fixed slots, so the
// handler touches no allocator and takes no lock.
constexpr int SLOTS = 1024;
std::atomic<char *> gSlots[SLOTS];

int registerPath(const std::string &path) {
  char *copy = strdup(path.c_str());
  if (copy == nullptr) return -1;
  for (int i = 0; i < SLOTS; ++i) {
    char *expected = nullptr;
    if (gSlots[i].compare_exchange_strong(expected, copy)) return i;
  }
  std::free(copy);
  return -1;
}

void unregisterPath(int slot) {
  if (slot < 0) return;
  std::free(gSlots[slot].exchange(nullptr));
}

void onSignal(int signal) {
  for (int i = 0; i < SLOTS; ++i) {
    char *path = gSlots[i].load();
    if (path != nullptr) ::unlink(path);
  }
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

}  // namespace

void setUpFileHandling() {
  gUmask = ::umask(022);
  ::umask(gUmask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal, onSignal);
}

TemporaryFile::~TemporaryFile() {
  close();
  if (!path_.empty()) ::unlink(path_.c_str());
  unregisterPath(slot_);
}

bool TemporaryFile::create(const std::string &pattern, Outcome &outcome, Failure failure) {
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back(0);
  int fd = ::mkstemp(name.data());
  if (fd < 0)
    return outcome.fail(failure, "cannot create a temporary file " + pattern + ": " + std::strerror(errno));
  path_ = name.data();
  slot_ = registerPath(path_);
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  stream_ = ::fdopen(fd, "w+b");
  if (stream_ == nullptr) {
    ::close(fd);
    return outcome.fail(failure, "cannot create a temporary file");
  }
  return true;
}

bool TemporaryFile::close() {
  if (stream_ == nullptr) return true;
  bool ok = std::fclose(stream_) == 0;
  stream_ = nullptr;
  return ok;
}

void TemporaryFile::keep() {
  path_.clear();
  unregisterPath(slot_);
  slot_ = -1;
}

bool OutputFile::create(const std::string &target, Outcome &outcome) {
  target_ = target;
  size_t slash = target.rfind('/');
  std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  return temp_.create(folder + "." + name + ".XXXXXX", outcome, Failure::Output);
}

bool OutputFile::commit(Outcome &outcome) {
  if (temp_.stream() != nullptr) {
    bool flushed = std::fflush(temp_.stream()) == 0;
    if (!flushed || ::fsync(::fileno(temp_.stream())) != 0)
      return outcome.fail(Failure::Output, std::string("cannot write the output: ") + std::strerror(errno));
    if (!temp_.close()) return outcome.fail(Failure::Output, std::string("cannot write the output: ") + std::strerror(errno));
  } else {
    int fd = ::open(temp_.path().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) {
      if (fd >= 0) ::close(fd);
      return outcome.fail(Failure::Output, std::string("cannot write the output: ") + std::strerror(errno));
    }
    ::close(fd);
  }
  if (::chmod(temp_.path().c_str(), 0666 & ~gUmask) != 0 || ::rename(temp_.path().c_str(), target_.c_str()) != 0)
    return outcome.fail(Failure::Output, "cannot create " + target_ + ": " + std::strerror(errno));
  temp_.keep();
  return true;
}

}  // namespace host
