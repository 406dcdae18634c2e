// The records' layout as the host lays them out, pinned for both pointer
// widths: on 32-bit Windows (i686), as on the platform the host comes from,
// pointers, callbacks and opaque values are 4 bytes; on 64-bit builds 8.
// A change of field, order or padding fails the build here.
#include <cstddef>
#include <cstdint>

#include "filter.h"

namespace {

constexpr bool NARROW = sizeof(void *) == 4;
static_assert(sizeof(void *) == 4 || sizeof(void *) == 8, "a 32- or 64-bit target");

// The offset or size on a 32-bit target, or on a 64-bit one.
constexpr std::size_t at(std::size_t narrow, std::size_t wide) { return NARROW ? narrow : wide; }

static_assert(sizeof(FltOpaque) == sizeof(void *));

static_assert(sizeof(BITMAPINFOHEADER) == 40);
static_assert(offsetof(BITMAPINFOHEADER, biPlanes) == 12);
static_assert(offsetof(BITMAPINFOHEADER, biBitCount) == 14);
static_assert(offsetof(BITMAPINFOHEADER, biClrImportant) == 36);
static_assert(sizeof(RGBQUAD) == 4 && offsetof(RGBQUAD, rgbRed) == 2);
static_assert(offsetof(BitmapInfo, bmiColors) == 40 && sizeof(BitmapInfo) == 1064);

static_assert(offsetof(FileInfo, format) == 0);
static_assert(offsetof(FileInfo, width) == 4);
static_assert(offsetof(FileInfo, height) == 8);
static_assert(offsetof(FileInfo, bitsPerPixel) == 12);
static_assert(offsetof(FileInfo, imageSize) == 16);
static_assert(offsetof(FileInfo, compression) == 20);
static_assert(offsetof(FileInfo, directColor) == 36);
static_assert(sizeof(FileInfo) == 40);

static_assert(offsetof(BitmapDescriptor, format) == 0);
static_assert(offsetof(BitmapDescriptor, width) == 4);
static_assert(offsetof(BitmapDescriptor, height) == 8);
static_assert(offsetof(BitmapDescriptor, bitsPerPixel) == 12);
static_assert(offsetof(BitmapDescriptor, flags) == 16);
static_assert(offsetof(BitmapDescriptor, colorsUsed) == 20);
static_assert(offsetof(BitmapDescriptor, bitmapInfo) == 24);
static_assert(offsetof(BitmapDescriptor, rowOrder) == 1088);
static_assert(offsetof(BitmapDescriptor, directColor) == 1092);
static_assert(sizeof(BitmapDescriptor) == 1096);

static_assert(offsetof(FileInfoRequest, fileHandle) == 0);
static_assert(offsetof(FileInfoRequest, fileInfo) == at(4, 8));
static_assert(sizeof(FileInfoRequest) == at(8, 16));

static_assert(offsetof(LoadRequest, fileName) == 0);
static_assert(offsetof(LoadRequest, bitmap) == at(4, 8));
static_assert(offsetof(LoadRequest, rowCallback) == at(8, 16));
static_assert(offsetof(LoadRequest, rowCallbackData) == at(12, 24));
static_assert(offsetof(LoadRequest, getFileInfo) == at(16, 32));
static_assert(offsetof(LoadRequest, readBufferSize) == at(20, 40));
static_assert(sizeof(LoadRequest) == at(24, 48));

static_assert(offsetof(SaveRequest, fileName) == 0);
static_assert(offsetof(SaveRequest, bitmap) == at(4, 8));
static_assert(offsetof(SaveRequest, bitsPerPixel) == at(8, 16));
static_assert(offsetof(SaveRequest, convertFlags) == at(12, 20));
static_assert(offsetof(SaveRequest, callbackData) == at(16, 24));
static_assert(offsetof(SaveRequest, callbackData2) == at(20, 32));
static_assert(offsetof(SaveRequest, prepareBitmap) == at(24, 40));
static_assert(offsetof(SaveRequest, releaseBitmap) == at(28, 48));
static_assert(offsetof(SaveRequest, getRow) == at(32, 56));
static_assert(sizeof(SaveRequest) == at(36, 64));

}  // namespace
