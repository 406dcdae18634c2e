// Feeds one file to fltInfo and then to fltLoad, the way a host does, on
// the fake kernel. Whatever the bytes, nothing may crash, read or write out
// of bounds, hang, or leave a file open or a block allocated. The last byte
// of the input chooses the requested depth and the read-ahead size, so the
// fuzzer explores them too.
#include <cstdint>
#include <cstdlib>
#include <cstdio>

#include "fake_kernel.h"
#include "module_host.h"
#include "interface/filter.h"

namespace {

struct LoadContext {
  FileInfo info{};
  bool haveInfo = false;
  uint64_t rows = 0;
  uint64_t bytesSeen = 0;
  uint32_t checksum = 0;
};

const char *const kFile = "input.pict";

int32_t FLT_CALL rowCallback(BitmapDescriptor *, const uint8_t *row, int32_t, FltOpaque data) {
  auto *context = reinterpret_cast<LoadContext *>(data);
  uint64_t length = testhost::deliveredRowLength(context->info);
  // Touch every byte of the row, so the sanitizer sees a row that is short.
  for (uint64_t i = 0; i < length; ++i) context->checksum = context->checksum * 31 + row[i];
  context->bytesSeen += length;
  ++context->rows;
  // A host that has seen enough stops the load with a value of its own.
  return context->bytesSeen > (4u << 20) || context->rows > (1u << 16) ? 2 : 1;
}

void check(bool ok, const char *what) {
  if (!ok) {
    std::fprintf(stderr, "read_fuzzer: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fake::Kernel &kernel = fake::kernel();
  kernel.reset();
  kernel.logCalls = false;
  kernel.putFile(kFile, fake::Bytes(data, data + size));

  uint8_t choice = size ? data[size - 1] : 0;
  static const int32_t depths[] = {1, 4, 8, 16, 24, 32, 2, 0};
  static const int32_t bufferSizes[] = {4096, 1, 2, 7, 512, 65536, 0, -1};

  LoadContext context;
  context.haveInfo = testhost::fileInfoFromPicture(kFile, &context.info) == FLT_OK;

  BitmapDescriptor bitmap{};
  bitmap.bitsPerPixel = depths[choice & 7];
  bitmap.flags = (choice & 0x40) ? FLT_BITMAP_READY : 0;
  if (bitmap.flags & FLT_BITMAP_READY) bitmap.width = context.info.width;
  LoadRequest request{};
  request.fileName = kFile;
  request.bitmap = &bitmap;
  request.rowCallback = rowCallback;
  request.rowCallbackData = reinterpret_cast<FltOpaque>(&context);
  request.getFileInfo = testhost::fileInfoFromPicture;
  request.readBufferSize = bufferSizes[(choice >> 3) & 7];
  int32_t result = fltLoad(&request);

  check(kernel.opens == kernel.closes && kernel.openHandles() == 0, "file left open");
  check(kernel.allocs == kernel.frees && kernel.liveBlocks() == 0, "block left allocated");
  check(kernel.badFrees == 0, "free of a block that was not allocated");
  if (result == FLT_OK && context.haveInfo)
    check(context.rows <= static_cast<uint64_t>(context.info.height < 0 ? 0 : context.info.height),
          "more rows than the picture's height");
  kernel.reset();
  return 0;
}
