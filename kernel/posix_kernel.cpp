// The stand-in host kernel library on POSIX: files through file
// descriptors, memory through malloc, and a bitmap set-up that only fills
// in the descriptor's size fields. Nothing outside this folder calls the
// operating system.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>

#include "../interface/kernel.h"
#include "bitmap_setup.h"

namespace {

int openFlags(int32_t flags) {
  int result = (flags & KERNEL_OPEN_READ_WRITE) ? O_RDWR
               : (flags & 0x0001)               ? O_WRONLY
                                                : O_RDONLY;
  if (flags & KERNEL_OPEN_CREATE) result |= O_CREAT;
  if (flags & KERNEL_OPEN_TRUNCATE) result |= O_TRUNC;
  return result | O_CLOEXEC;  // KERNEL_OPEN_BINARY: bytes are never translated here
}

// A file is always readable, as on the platform these bits come from; the
// write bit grants writing. The umask applies as for any created file.
mode_t openMode(int32_t permission) {
  mode_t mode = S_IRUSR | S_IRGRP | S_IROTH;
  if (permission & KERNEL_PERMISSION_WRITE) mode |= S_IWUSR | S_IWGRP | S_IWOTH;
  return mode;
}

}  // namespace

extern "C" {

int32_t kernelOpen(const char *path, int32_t flags, int32_t permission) {
  if (path == nullptr) return -1;
  int fd;
  do {
    fd = ::open(path, openFlags(flags), openMode(permission));
  } while (fd < 0 && errno == EINTR);
  return fd < 0 ? -1 : fd;
}

int32_t kernelRead(int32_t handle, void *buffer, int32_t count) {
  if (count < 0 || (buffer == nullptr && count > 0)) return -1;
  auto *bytes = static_cast<unsigned char *>(buffer);
  int32_t done = 0;
  while (done < count) {
    ssize_t got = ::read(handle, bytes + done, static_cast<size_t>(count - done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (got == 0) break;  // end of file
    done += static_cast<int32_t>(got);
  }
  return done;
}

int32_t kernelSeek(int32_t handle, int32_t offset, int32_t origin) {
  int whence = origin == KERNEL_SEEK_SET   ? SEEK_SET
               : origin == KERNEL_SEEK_CUR ? SEEK_CUR
               : origin == KERNEL_SEEK_END ? SEEK_END
                                           : -1;
  if (whence < 0) return -1;
  off_t position = ::lseek(handle, static_cast<off_t>(offset), whence);
  if (position < 0 || position > INT32_MAX) return -1;
  return static_cast<int32_t>(position);
}

int32_t kernelWrite(int32_t handle, const void *buffer, int32_t count) {
  if (count < 0 || (buffer == nullptr && count > 0)) return -1;
  const auto *bytes = static_cast<const unsigned char *>(buffer);
  int32_t done = 0;
  while (done < count) {
    ssize_t put = ::write(handle, bytes + done, static_cast<size_t>(count - done));
    if (put < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (put == 0) break;
    done += static_cast<int32_t>(put);
  }
  return done;
}

int32_t kernelClose(int32_t handle) { return ::close(handle) == 0 ? 0 : -1; }

void *kernelAlloc(int32_t size) {
  if (size < 0) return nullptr;
  return std::malloc(size == 0 ? 1 : static_cast<size_t>(size));
}

void kernelFree(void *block) { std::free(block); }

void kernelSetupBitmap(BitmapDescriptor *bitmap, int32_t width, int32_t height,
                       int32_t bitsPerPixel) {
  kernel::setUpBitmap(bitmap, width, height, bitsPerPixel);
}

void kernelPaletteNotice(BitmapDescriptor *) {}

}  // extern "C"
