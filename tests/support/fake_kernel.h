// A fake host kernel for tests: files in memory, counts of what was opened
// and allocated, a log of every call, and faults injected on request.
// Tests link the module's static library against it in place of the real
// kernel library. One instance, reset by each test (see KernelTest).
#ifndef PICTFILTER_TESTS_FAKE_KERNEL_H
#define PICTFILTER_TESTS_FAKE_KERNEL_H

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "interface/filter.h"
#include "interface/kernel.h"

namespace fake {

using Bytes = std::vector<uint8_t>;

enum class Op { Open, Read, Seek, Write, Close, Alloc, Free, SetupBitmap, PaletteNotice };

// One kernel call. Arguments by op:
//   Open: a = flags, b = permission, result = handle (name in `name`)
//   Read/Write: handle, a = count, result = bytes moved
//   Seek: handle, a = offset, b = origin, result = new position
//   Close: handle;  Alloc: a = size, result = block id (0: failed)
//   Free: a = block id (0: unknown pointer or null)
//   SetupBitmap: a = width, b = height, c = bitsPerPixel
//   PaletteNotice: a = the bitmap's colorsUsed, b = its flags, at the call
struct Call {
  explicit Call(Op op_, int32_t handle_ = -1, int64_t a_ = 0, int64_t b_ = 0)
      : op(op_), handle(handle_), a(a_), b(b_) {}
  Op op;
  int32_t handle = -1;
  int64_t a = 0, b = 0, c = 0;
  int64_t result = 0;
  std::string name;
  std::string str() const;  // for readable failure messages
};

// "The nth call of this kind misbehaves"; n counts from 1, 0 means never.
struct Fault {
  int n = 0;
  int32_t result = 0;  // bytes delivered or stored (may be -1: an error)
};

class Kernel {
 public:
  void reset();

  // Files.
  void putFile(const std::string &name, Bytes bytes);
  bool exists(const std::string &name) const;
  Bytes file(const std::string &name) const;
  // Opens a file the way a host does before fltInfo (counted and logged).
  int32_t openForReading(const std::string &name);

  // Counts.
  int opens = 0, closes = 0, allocs = 0, frees = 0;
  int reads = 0, writes = 0, allocCalls = 0;  // calls so far, for placing faults
  int setupCalls = 0, paletteNotices = 0;
  int badFrees = 0;  // frees of a pointer that is not a live block
  size_t liveBlocks() const { return blocks_.size(); }
  size_t openHandles() const { return handles_.size(); }

  // The log, and the calls of one kind. Fuzzers and benchmarks turn it off.
  bool logCalls = true;
  std::vector<Call> log;
  std::vector<Call> calls(Op op) const;
  std::string logText() const;

  // Faults.
  Fault shortRead;      // the nth read delivers `result` bytes (clamped to count)
  Fault shortWrite;     // the nth write stores `result` bytes
  int failAlloc = 0;    // the nth alloc call returns null
  bool failOpen = false;
  // When set, the bitmap set-up writes this width instead of the one asked.
  int32_t setupWidthOverride = -1;

  // Used by the kernel operations.
  int32_t open(const char *path, int32_t flags, int32_t permission);
  int32_t read(int32_t handle, void *buffer, int32_t count);
  int32_t seek(int32_t handle, int32_t offset, int32_t origin);
  int32_t write(int32_t handle, const void *buffer, int32_t count);
  int32_t close(int32_t handle);
  void *alloc(int32_t size);
  void free(void *block);
  void setupBitmap(BitmapDescriptor *bitmap, int32_t width, int32_t height,
                   int32_t bitsPerPixel);
  void paletteNotice(BitmapDescriptor *bitmap);

 private:
  void record(const Call &call);
  struct Open {
    std::shared_ptr<Bytes> data;
    int64_t position = 0;
    bool writable = false;
  };
  std::map<std::string, std::shared_ptr<Bytes>> files_;
  std::map<int32_t, Open> handles_;
  std::map<void *, int64_t> blocks_;  // pointer -> block id
  int32_t nextHandle_ = 0;
  int64_t nextBlock_ = 1;
};

Kernel &kernel();

// Base fixture for every test that calls the module: resets the fake kernel
// first and checks at the end that everything opened was closed and
// everything allocated was freed.
class KernelTest : public ::testing::Test {
 protected:
  void SetUp() override { kernel().reset(); }
  void TearDown() override { expectBalanced(); }
  // Closes the handles a test opened itself (fltInfo's file).
  void closeHostFile(int32_t handle);

 public:
  static void expectBalanced();
};

}  // namespace fake

#endif
