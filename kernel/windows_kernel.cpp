// The stand-in host kernel library on Windows (pictkernel.dll): files
// through the C runtime's low-level I/O, whose open flags and permission
// bits are the ones the module passes, memory from the process heap, and a
// bitmap set-up that only fills in the descriptor's size fields. Its
// operations are exported by ordinal only (pictkernel.def).
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <climits>
#include <cstdio>
#include <cstdint>

#include "../interface/kernel.h"
#include "bitmap_setup.h"

extern "C" {

int32_t FLT_CALL kernelOpen(const char *path, int32_t flags, int32_t permission) {
  if (path == nullptr) return -1;
  // Handles are not inherited by child processes, like O_CLOEXEC on POSIX.
  int handle = ::_open(path, flags | _O_NOINHERIT, permission);
  return handle < 0 ? -1 : handle;
}

// The C runtime is not asked about a handle that cannot be one: some of
// its versions treat that as a fatal misuse.
int32_t FLT_CALL kernelRead(int32_t handle, void *buffer, int32_t count) {
  if (handle < 0 || count < 0 || (buffer == nullptr && count > 0)) return -1;
  auto *bytes = static_cast<unsigned char *>(buffer);
  int32_t done = 0;
  while (done < count) {
    int got = ::_read(handle, bytes + done, static_cast<unsigned>(count - done));
    if (got < 0) return -1;
    if (got == 0) break;  // end of file
    done += got;
  }
  return done;
}

int32_t FLT_CALL kernelSeek(int32_t handle, int32_t offset, int32_t origin) {
  int whence = origin == KERNEL_SEEK_SET   ? SEEK_SET
               : origin == KERNEL_SEEK_CUR ? SEEK_CUR
               : origin == KERNEL_SEEK_END ? SEEK_END
                                           : -1;
  if (handle < 0 || whence < 0) return -1;
  long long position = ::_lseeki64(handle, offset, whence);
  if (position < 0 || position > INT32_MAX) return -1;
  return static_cast<int32_t>(position);
}

int32_t FLT_CALL kernelWrite(int32_t handle, const void *buffer, int32_t count) {
  if (handle < 0 || count < 0 || (buffer == nullptr && count > 0)) return -1;
  const auto *bytes = static_cast<const unsigned char *>(buffer);
  int32_t done = 0;
  while (done < count) {
    int put = ::_write(handle, bytes + done, static_cast<unsigned>(count - done));
    if (put < 0) return -1;
    if (put == 0) break;
    done += put;
  }
  return done;
}

int32_t FLT_CALL kernelClose(int32_t handle) {
  return handle >= 0 && ::_close(handle) == 0 ? 0 : -1;
}

void *FLT_CALL kernelAlloc(int32_t size) {
  if (size < 0) return nullptr;
  return ::HeapAlloc(::GetProcessHeap(), 0, size == 0 ? 1 : static_cast<SIZE_T>(size));
}

void FLT_CALL kernelFree(void *block) {
  if (block != nullptr) ::HeapFree(::GetProcessHeap(), 0, block);
}

void FLT_CALL kernelSetupBitmap(BitmapDescriptor *bitmap, int32_t width, int32_t height,
                                int32_t bitsPerPixel) {
  kernel::setUpBitmap(bitmap, width, height, bitsPerPixel);
}

void FLT_CALL kernelPaletteNotice(BitmapDescriptor *) {}

}  // extern "C"
