#include "fake_kernel.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace fake {

namespace {
const char *opName(Op op) {
  switch (op) {
    case Op::Open: return "open";
    case Op::Read: return "read";
    case Op::Seek: return "seek";
    case Op::Write: return "write";
    case Op::Close: return "close";
    case Op::Alloc: return "alloc";
    case Op::Free: return "free";
    case Op::SetupBitmap: return "setupBitmap";
    case Op::PaletteNotice: return "paletteNotice";
  }
  return "?";
}
}  // namespace

std::string Call::str() const {
  std::ostringstream out;
  out << opName(op) << "(";
  switch (op) {
    case Op::Open: out << name << ", 0x" << std::hex << a << ", 0x" << b << std::dec; break;
    case Op::Read:
    case Op::Write: out << handle << ", " << a; break;
    case Op::Seek: out << handle << ", " << a << ", " << b; break;
    case Op::Close: out << handle; break;
    case Op::Alloc: out << a; break;
    case Op::Free: out << "#" << a; break;
    case Op::SetupBitmap: out << a << ", " << b << ", " << c; break;
    case Op::PaletteNotice: break;
  }
  out << ") -> " << result;
  return out.str();
}

void Kernel::record(const Call &call) {
  if (logCalls) log.push_back(call);
}

Kernel &kernel() {
  static Kernel instance;
  return instance;
}

void Kernel::reset() {
  for (auto &[block, id] : blocks_) std::free(block);
  *this = Kernel();
}

void Kernel::putFile(const std::string &name, Bytes bytes) {
  files_[name] = std::make_shared<Bytes>(std::move(bytes));
}

bool Kernel::exists(const std::string &name) const { return files_.count(name) != 0; }

Bytes Kernel::file(const std::string &name) const {
  auto found = files_.find(name);
  return found == files_.end() ? Bytes{} : *found->second;
}

int32_t Kernel::openForReading(const std::string &name) {
  return open(name.c_str(), KERNEL_OPEN_BINARY, KERNEL_PERMISSION_READ);
}

std::vector<Call> Kernel::calls(Op op) const {
  std::vector<Call> result;
  std::copy_if(log.begin(), log.end(), std::back_inserter(result),
               [op](const Call &call) { return call.op == op; });
  return result;
}

std::string Kernel::logText() const {
  std::string text;
  for (const Call &call : log) text += call.str() + "\n";
  return text;
}

int32_t Kernel::open(const char *path, int32_t flags, int32_t permission) {
  Call call{Op::Open};
  call.name = path ? path : "(null)";
  call.a = flags;
  call.b = permission;
  int32_t handle = -1;
  if (!failOpen && path != nullptr) {
    auto found = files_.find(path);
    if (found == files_.end() && (flags & KERNEL_OPEN_CREATE)) {
      found = files_.emplace(path, std::make_shared<Bytes>()).first;
    }
    if (found != files_.end()) {
      if (flags & KERNEL_OPEN_TRUNCATE) found->second->clear();
      handle = nextHandle_++;
      handles_[handle] = Open{found->second, 0, (flags & 0x0003) != 0};
      ++opens;
    }
  }
  call.result = handle;
  record(call);
  return handle;
}

int32_t Kernel::read(int32_t handle, void *buffer, int32_t count) {
  ++reads;
  Call call{Op::Read, handle, count};
  int32_t result = -1;
  auto found = handles_.find(handle);
  if (found != handles_.end() && count >= 0) {
    Open &file = found->second;
    int64_t available = std::max<int64_t>(0, static_cast<int64_t>(file.data->size()) - file.position);
    int32_t deliver = static_cast<int32_t>(std::min<int64_t>(count, available));
    if (shortRead.n == reads) deliver = std::min(deliver, shortRead.result);
    if (deliver > 0) {
      std::memcpy(buffer, file.data->data() + file.position, static_cast<size_t>(deliver));
      file.position += deliver;
    }
    result = deliver;
  }
  call.result = result;
  record(call);
  return result;
}

int32_t Kernel::seek(int32_t handle, int32_t offset, int32_t origin) {
  Call call{Op::Seek, handle, offset, origin};
  int32_t result = -1;
  auto found = handles_.find(handle);
  if (found != handles_.end()) {
    Open &file = found->second;
    int64_t base = origin == KERNEL_SEEK_SET   ? 0
                   : origin == KERNEL_SEEK_CUR ? file.position
                   : origin == KERNEL_SEEK_END ? static_cast<int64_t>(file.data->size())
                                               : -1;
    int64_t target = base + offset;
    if (base >= 0 && target >= 0 && target <= INT32_MAX) {
      file.position = target;
      result = static_cast<int32_t>(target);
    }
  }
  call.result = result;
  record(call);
  return result;
}

int32_t Kernel::write(int32_t handle, const void *buffer, int32_t count) {
  ++writes;
  Call call{Op::Write, handle, count};
  int32_t result = -1;
  auto found = handles_.find(handle);
  if (found != handles_.end() && found->second.writable && count >= 0) {
    Open &file = found->second;
    int32_t store = count;
    if (shortWrite.n == writes) store = shortWrite.result;
    if (store > 0) {
      store = std::min(store, count);
      const auto *bytes = static_cast<const uint8_t *>(buffer);
      if (file.data->size() < static_cast<size_t>(file.position + store))
        file.data->resize(static_cast<size_t>(file.position + store));
      std::memcpy(file.data->data() + file.position, bytes, static_cast<size_t>(store));
      file.position += store;
    }
    result = store;
  }
  call.result = result;
  record(call);
  return result;
}

int32_t Kernel::close(int32_t handle) {
  Call call{Op::Close, handle};
  int32_t result = -1;
  if (handles_.erase(handle) == 1) {
    ++closes;
    result = 0;
  }
  call.result = result;
  record(call);
  return result;
}

void *Kernel::alloc(int32_t size) {
  Call call{Op::Alloc};
  call.a = size;
  void *block = nullptr;
  if (size >= 0 && ++allocCalls != failAlloc) {
    ++allocs;
    // Exactly `size` bytes, so the sanitizer sees any overrun; filled with
    // a pattern, since the module may not rely on new memory's content.
    block = std::malloc(size == 0 ? 1 : static_cast<size_t>(size));
    std::memset(block, 0xA5, static_cast<size_t>(size));
    blocks_[block] = nextBlock_;
    call.result = nextBlock_++;
  }
  record(call);
  return block;
}

void Kernel::free(void *block) {
  Call call{Op::Free};
  auto found = blocks_.find(block);
  if (found == blocks_.end()) {
    ++badFrees;
  } else {
    call.a = found->second;
    std::free(block);
    blocks_.erase(found);
    ++frees;
  }
  record(call);
}

void Kernel::setupBitmap(BitmapDescriptor *bitmap, int32_t width, int32_t height,
                         int32_t bitsPerPixel) {
  ++setupCalls;
  Call call{Op::SetupBitmap};
  call.a = width;
  call.b = height;
  call.c = bitsPerPixel;
  record(call);
  bitmap->width = setupWidthOverride >= 0 ? setupWidthOverride : width;
  bitmap->height = height;
  bitmap->bitsPerPixel = bitsPerPixel;
  bitmap->bitmapInfo.bmiHeader.biWidth = width;
  bitmap->bitmapInfo.bmiHeader.biHeight = height;
}

void Kernel::paletteNotice(BitmapDescriptor *bitmap) {
  ++paletteNotices;
  Call call{Op::PaletteNotice};
  if (bitmap != nullptr) {
    call.a = bitmap->colorsUsed;
    call.b = bitmap->flags;
  }
  record(call);
}

void KernelTest::closeHostFile(int32_t handle) { kernel().close(handle); }

void KernelTest::expectBalanced() {
  const Kernel &k = kernel();
  EXPECT_EQ(k.opens, k.closes) << "files left open\n" << k.logText();
  EXPECT_EQ(k.openHandles(), 0u) << "files left open\n" << k.logText();
  EXPECT_EQ(k.allocs, k.frees) << "blocks left allocated\n" << k.logText();
  EXPECT_EQ(k.liveBlocks(), 0u) << "blocks left allocated\n" << k.logText();
  EXPECT_EQ(k.badFrees, 0) << "free of a block that was not allocated\n" << k.logText();
}

}  // namespace fake

// The kernel operations, as the module calls them.
extern "C" {
int32_t FLT_CALL kernelOpen(const char *path, int32_t flags, int32_t permission) {
  return fake::kernel().open(path, flags, permission);
}
int32_t FLT_CALL kernelRead(int32_t handle, void *buffer, int32_t count) {
  return fake::kernel().read(handle, buffer, count);
}
int32_t FLT_CALL kernelSeek(int32_t handle, int32_t offset, int32_t origin) {
  return fake::kernel().seek(handle, offset, origin);
}
int32_t FLT_CALL kernelWrite(int32_t handle, const void *buffer, int32_t count) {
  return fake::kernel().write(handle, buffer, count);
}
int32_t FLT_CALL kernelClose(int32_t handle) { return fake::kernel().close(handle); }
void *FLT_CALL kernelAlloc(int32_t size) { return fake::kernel().alloc(size); }
void FLT_CALL kernelFree(void *block) { fake::kernel().free(block); }
void FLT_CALL kernelSetupBitmap(BitmapDescriptor *bitmap, int32_t width, int32_t height,
                       int32_t bitsPerPixel) {
  fake::kernel().setupBitmap(bitmap, width, height, bitsPerPixel);
}
void FLT_CALL kernelPaletteNotice(BitmapDescriptor *bitmap) { fake::kernel().paletteNotice(bitmap); }
}
