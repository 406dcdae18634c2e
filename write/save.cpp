// The save driver, fltSave: asks the host for a working copy of the bitmap
// in the requested depth, fetches it row by row, packs each row behind the
// fixed head and writes the output to a new file in 32767-byte blocks.
// Every exit gives back what was acquired; releaseBitmap always comes last.
#include <cstring>

#include "../format/picture_format.h"
#include "../interface/kernel.h"
#include "packbits.h"
#include "picture_layout.h"

namespace pict {

namespace {

constexpr int32_t CREATE_FLAGS =
    KERNEL_OPEN_BINARY | KERNEL_OPEN_TRUNCATE | KERNEL_OPEN_CREATE | KERNEL_OPEN_READ_WRITE;

// The output not yet written, and where it goes.
struct Output {
  int32_t file;
  uint8_t *buffer;
  int32_t fill;
  uint32_t total;  // bytes appended so far, head included; only its parity is used
};

int32_t writeOut(Output &output, int32_t count) {
  return kernelWrite(output.file, output.buffer, count) == count ? FLT_OK : FLT_ERR_WRITE;
}

// Copies bytes behind the pending output; every time the buffer is full it
// goes to the file as one block.
int32_t appendOutput(Output &output, const uint8_t *bytes, int32_t count) {
  output.total += static_cast<uint32_t>(count);
  while (count > 0) {
    int32_t room = WRITE_BUFFER_SIZE - output.fill;
    int32_t take = count < room ? count : room;
    std::memcpy(output.buffer + output.fill, bytes, static_cast<size_t>(take));
    output.fill += take;
    bytes += take;
    count -= take;
    if (output.fill == WRITE_BUFFER_SIZE) {
      if (writeOut(output, WRITE_BUFFER_SIZE) != FLT_OK) return FLT_ERR_WRITE;
      output.fill = 0;
    }
  }
  return FLT_OK;
}

int32_t flushOutput(Output &output) {
  if (output.fill == 0) return FLT_OK;
  return writeOut(output, output.fill);
}

bool paletteDepth(int32_t bitsPerPixel) {
  return bitsPerPixel == 1 || bitsPerPixel == 4 || bitsPerPixel == 8;
}

// What the picture format cannot describe, or what the save could not
// write consistently: 16-bit bounds, rowBytes below 0x8000, a colour table
// of 1 to 256 entries, and as many rows fetched as the head announces.
bool representable(int32_t bitsPerPixel, const BitmapDescriptor &source,
                   const BitmapDescriptor &work) {
  if (work.width < 1 || work.width > widestSavedWidth(bitsPerPixel)) return false;
  if (work.height < 0 || work.height > MAX_COORDINATE) return false;
  if (work.height != source.height) return false;
  if (bitsPerPixel == 24) return true;
  return work.colorsUsed >= 1 && work.colorsUsed <= MAX_COLOURS;
}

// Bytes of one row at a depth save() accepted; widths up to 65535 keep it
// well inside 32 bits.
int32_t writtenRowLength(int32_t bitsPerPixel, int32_t width) {
  int64_t length = 0;
  rowLength(bitsPerPixel, width, length);
  return static_cast<int32_t>(length);
}

// Fetches, packs and appends every row, then the end of the picture.
int32_t writeRows(SaveRequest &request, BitmapDescriptor *workBitmap, uint8_t *rowBuffer,
                  int32_t rowLength, uint8_t *packedBuffer, Output &output,
                  int32_t status) {
  BitmapDescriptor *source = request.bitmap;
  const bool direct = request.bitsPerPixel == 24;
  const int32_t height = source->height;
  const bool bottomUp = source->rowOrder == FLT_ROWS_BOTTOM_UP;
  for (int32_t n = 0; n < height; ++n) {
    const int32_t index = bottomUp ? height - 1 - n : n;  // the picture's top row first
    status = request.getRow(source, workBitmap, direct ? packedBuffer : rowBuffer, index, 1,
                            request.convertFlags, request.callbackData,
                            request.callbackData2);
    if (status != FLT_OK) return status;
    if (direct) splitPlanes(packedBuffer, workBitmap->width, rowBuffer);
    const int32_t count = packRow(rowBuffer, rowLength, packedBuffer);
    if (appendOutput(output, packedBuffer, count) != FLT_OK) return FLT_ERR_WRITE;
  }

  // Opcodes of a version-2 picture stand at even offsets, and readers
  // insist on it for the end-of-picture opcode too.
  int32_t tail = 0;
  if (output.total % 2 != 0) packedBuffer[tail++] = 0x00;
  packedBuffer[tail++] = 0x00;
  packedBuffer[tail++] = 0xFF;
  if (appendOutput(output, packedBuffer, tail) != FLT_OK) return FLT_ERR_WRITE;
  if (flushOutput(output) != FLT_OK) return FLT_ERR_WRITE;
  return status;
}

int32_t save(SaveRequest &request) {
  const int32_t bitsPerPixel = request.bitsPerPixel;
  if (!paletteDepth(bitsPerPixel) && bitsPerPixel != 24) return FLT_ERR_BITS_PER_PIXEL;
  if (bitsPerPixel == 24) request.convertFlags |= FLT_CONVERT_24BIT;

  BitmapDescriptor *source = request.bitmap;
  BitmapDescriptor *workBitmap = nullptr;
  uint8_t *rowBuffer = nullptr;
  alignas(8) uint8_t prepareScratch[FLT_PREPARE_SCRATCH_SIZE];
  auto release = [&] {
    request.releaseBitmap(source, &workBitmap, &request.convertFlags, &rowBuffer,
                          prepareScratch);
  };

  int32_t status =
      request.prepareBitmap(source, &workBitmap, bitsPerPixel, &request.convertFlags,
                            &rowBuffer, 1, request.callbackData, request.callbackData2,
                            prepareScratch);
  if (status < 1) {
    release();
    return status;
  }
  if (!representable(bitsPerPixel, *source, *workBitmap)) {
    release();
    return FLT_ERR_UNSUPPORTED;
  }

  const int32_t file = kernelOpen(request.fileName, CREATE_FLAGS, KERNEL_PERMISSION_WRITE);
  if (file < 0) {
    release();
    return FLT_ERR_CREATE;
  }
  const int32_t rowLength = writtenRowLength(bitsPerPixel, workBitmap->width);
  auto *packedBuffer = static_cast<uint8_t *>(kernelAlloc(4 * rowLength));
  if (packedBuffer == nullptr) {
    kernelClose(file);
    release();
    return FLT_ERR_NO_MEMORY;
  }
  auto *writeBuffer = static_cast<uint8_t *>(kernelAlloc(WRITE_BUFFER_SIZE));
  if (writeBuffer == nullptr) {
    kernelClose(file);
    kernelFree(packedBuffer);
    release();
    return FLT_ERR_NO_MEMORY;
  }

  std::memset(writeBuffer, 0, WRITE_BUFFER_SIZE);
  Output output{file, writeBuffer, 0, 0};
  output.fill = buildPictureHeader(bitsPerPixel, *workBitmap, rowLength, writeBuffer);
  output.total = static_cast<uint32_t>(output.fill);

  status = writeRows(request, workBitmap, rowBuffer, rowLength, packedBuffer, output, status);

  kernelFree(packedBuffer);
  kernelFree(writeBuffer);
  kernelClose(file);
  release();
  return status;
}

}  // namespace

}  // namespace pict

extern "C" FLT_EXPORT int32_t FLT_CALL fltSave(SaveRequest *request) {
  return pict::save(*request);
}
