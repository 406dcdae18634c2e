/*
 * pictfilter: the public face of the QuickDraw picture (PICT) filter module.
 *
 * A host imaging toolkit loads the module and calls three entry points, each
 * with one pointer to a host record; every call returns a result code:
 *   fltInfo  what a picture holds (size, depth, image size, compression)
 *   fltLoad  decode a picture and hand it to the host row by row
 *   fltSave  write a host bitmap as a version-2 picture (1, 4, 8, 24 bits)
 *
 * The records below are the host's; the module reads and writes only the
 * fields named here, and only during a call. Usable from C and C++.
 */
#ifndef PICTFILTER_FILTER_H
#define PICTFILTER_FILTER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define FLT_CALL __stdcall
#if defined(PICTFILTER_BUILDING)
#define FLT_EXPORT __declspec(dllexport)
#else
#define FLT_EXPORT __declspec(dllimport)
#endif
#else
#define FLT_CALL
#if defined(PICTFILTER_BUILDING)
#define FLT_EXPORT __attribute__((visibility("default")))
#else
#define FLT_EXPORT
#endif
#endif

/* The module's file-format code. */
#define FORMAT_PICT 56

/* Result codes. None is 0; host callbacks' values share this channel. */
#define FLT_OK 1
#define FLT_ERR_NO_MEMORY (-1)
#define FLT_END_OF_PICTURE (-2)
#define FLT_ERR_WRITE (-5)
#define FLT_ERR_FORMAT (-7)
#define FLT_ERR_UNSUPPORTED (-9)
#define FLT_ERR_OPEN (-10)
#define FLT_ERR_CREATE (-14)
#define FLT_ERR_COMPRESSION (-16)
#define FLT_ERR_BITS_PER_PIXEL (-27)

/* BitmapDescriptor.flags bits. */
#define FLT_BITMAP_READY 0x0001u   /* the host has set the bitmap up */
#define FLT_BITMAP_PALETTE 0x0800u /* the descriptor holds a palette */

/* SaveRequest.convertFlags bit that fltSave sets for 24-bit pictures. */
#define FLT_CONVERT_24BIT 0x1000

/* BitmapDescriptor.rowOrder value: row index 0 is the bottom row. */
#define FLT_ROWS_BOTTOM_UP 2

#if defined(_WIN32)
/* On Windows the bitmap header and palette entry are the system's own
 * (wingdi.h). Define NOMINMAX first if <windows.h>'s min and max macros
 * are in the way. */
#include <windows.h>
#else
/* Windows device-independent bitmap header and palette entry, same layout. */
typedef struct BITMAPINFOHEADER {
  uint32_t biSize;
  int32_t biWidth;
  int32_t biHeight;
  uint16_t biPlanes;
  uint16_t biBitCount;
  uint32_t biCompression;
  uint32_t biSizeImage;
  int32_t biXPelsPerMeter;
  int32_t biYPelsPerMeter;
  uint32_t biClrUsed;
  uint32_t biClrImportant;
} BITMAPINFOHEADER;

typedef struct RGBQUAD {
  uint8_t rgbBlue;
  uint8_t rgbGreen;
  uint8_t rgbRed;
  uint8_t rgbReserved;
} RGBQUAD;
#endif

/* A Windows header followed directly by a 256-entry palette. */
typedef struct BitmapInfo {
  BITMAPINFOHEADER bmiHeader;
  RGBQUAD bmiColors[256];
} BitmapInfo;

/* Opaque host values: pointer-sized, passed back unchanged. */
typedef intptr_t FltOpaque;

/* What a picture file holds. */
typedef struct FileInfo {
  int32_t format;       /* FORMAT_PICT */
  int32_t width;        /* pixels per row */
  int32_t height;       /* rows */
  int32_t bitsPerPixel; /* depth of the picture's pixel data */
  int32_t imageSize;    /* bytes, rows padded to 4 bytes */
  char compression[16]; /* "Run Length" */
  int32_t directColor;  /* 1 when bitsPerPixel > 8 */
} FileInfo;

/* A host bitmap. Pixel storage is the host's; the module sees rows only. */
typedef struct BitmapDescriptor {
  int32_t format;       /* format of the picture the bitmap came from */
  int32_t width;        /* pixels per row */
  int32_t height;       /* rows */
  int32_t bitsPerPixel; /* depth of the bitmap */
  uint32_t flags;       /* FLT_BITMAP_READY, FLT_BITMAP_PALETTE */
  int32_t colorsUsed;   /* valid entries of bmiColors, 0 to 256 */
  BitmapInfo bitmapInfo;
  int32_t rowOrder;    /* FLT_ROWS_BOTTOM_UP or top-down */
  int32_t directColor; /* 1 when the loaded picture is direct colour */
} BitmapDescriptor;

/* Host callbacks. Paths are the host's texts; the module never reads them. */
typedef int32_t(FLT_CALL *FltGetFileInfo)(const char *fileName,
                                          FileInfo *fileInfo);
typedef int32_t(FLT_CALL *FltRowCallback)(BitmapDescriptor *bitmap,
                                          const uint8_t *row, int32_t one,
                                          FltOpaque rowCallbackData);
typedef int32_t(FLT_CALL *FltPrepareBitmap)(
    BitmapDescriptor *source, BitmapDescriptor **workBitmap,
    int32_t bitsPerPixel, int32_t *convertFlags, uint8_t **rowBuffer,
    int32_t one, FltOpaque callbackData, FltOpaque callbackData2,
    void *prepareScratch);
typedef int32_t(FLT_CALL *FltReleaseBitmap)(BitmapDescriptor *source,
                                            BitmapDescriptor **workBitmap,
                                            int32_t *convertFlags,
                                            uint8_t **rowBuffer,
                                            void *prepareScratch);
typedef int32_t(FLT_CALL *FltGetRow)(BitmapDescriptor *source,
                                     BitmapDescriptor *workBitmap,
                                     uint8_t *destination, int32_t rowIndex,
                                     int32_t one, int32_t convertFlags,
                                     FltOpaque callbackData,
                                     FltOpaque callbackData2);

/* Size of the area fltSave keeps for prepareBitmap's own use. */
#define FLT_PREPARE_SCRATCH_SIZE 12

/* Argument of fltInfo: a file the host opened through the kernel library. */
typedef struct FileInfoRequest {
  int32_t fileHandle;
  FileInfo *fileInfo;
} FileInfoRequest;

/* Argument of fltLoad. */
typedef struct LoadRequest {
  const char *fileName;
  BitmapDescriptor *bitmap;
  FltRowCallback rowCallback;
  FltOpaque rowCallbackData;
  FltGetFileInfo getFileInfo;
  int32_t readBufferSize; /* bytes of the read-ahead buffer */
} LoadRequest;

/* Argument of fltSave. */
typedef struct SaveRequest {
  const char *fileName;
  BitmapDescriptor *bitmap;
  int32_t bitsPerPixel; /* 1, 4, 8 or 24 */
  int32_t convertFlags;
  FltOpaque callbackData;
  FltOpaque callbackData2;
  FltPrepareBitmap prepareBitmap;
  FltReleaseBitmap releaseBitmap;
  FltGetRow getRow;
} SaveRequest;

/* Entry points (ordinals: DllMain 1, fltInfo 100, fltLoad 101, fltSave 102).
 * Each returns FLT_OK (1) or a negative result code; a value a host callback
 * returned to stop the work comes back unchanged. examples/pict_example.c is
 * a complete small host.
 *
 * fltInfo: request->fileHandle is a file the host opened with kernelOpen
 *   (KERNEL_OPEN_READ_ONLY | KERNEL_OPEN_BINARY); request->fileInfo points
 *   to a FileInfo the module fills on success. The module reads the handle
 *   but does not close it: the host does, on every result.
 *
 * fltLoad: before the call the host sets
 *   - bitmap->bitsPerPixel to the depth it takes the picture in: the
 *     picture's own depth (1, 4 or 8) for palette pictures, 24 for direct
 *     colour; any depth but 1, 4, 8, 16, 24 or 32 is FLT_ERR_BITS_PER_PIXEL
 *     before anything is read;
 *   - bitmap->flags to 0, so that the kernel library's kernelSetupBitmap
 *     sets the descriptor up (FLT_BITMAP_READY: the host already did);
 *   - getFileInfo, which the module calls with fileName first: it answers
 *     as fltInfo would (1 and a FileInfo of format FORMAT_PICT), else the
 *     load is FLT_ERR_UNSUPPORTED;
 *   - rowCallback, called once per row, top row first, with the row in the
 *     picture's depth: 1, 4 or 8 bits of palette index a pixel (the first
 *     pixel in the high bits), 24 bits as blue, green, red bytes, 32 bits
 *     as four planes of width bytes (unused, red, green, blue); any return
 *     but 1 stops the load and is returned;
 *   - readBufferSize, the bytes read ahead at a time (more than 0).
 *   A palette picture's colour table is in bitmap->bitmapInfo.bmiColors,
 *   with FLT_BITMAP_PALETTE set and colorsUsed entries, before the first
 *   row; without it QuickDraw draws index 0 white and the last index black.
 *   fileName is opened through kernelOpen and closed before the return.
 *
 * fltSave: request->bitsPerPixel is 1, 4, 8 or 24 (else
 *   FLT_ERR_BITS_PER_PIXEL); for 24 the module sets FLT_CONVERT_24BIT in
 *   convertFlags before it calls prepareBitmap. prepareBitmap gets the
 *   source bitmap and gives (returning 1; below 1 stops the save and is
 *   returned) a work bitmap of that depth, whose width,
 *   height, bitmapInfo.bmiHeader and, below 24 bits, palette (bmiColors,
 *   colorsUsed, FLT_BITMAP_PALETTE) describe the picture to write, and a
 *   row buffer of at least one row of that depth; the scratch area is the
 *   host's until releaseBitmap, which is called once for every
 *   prepareBitmap, on every path. getRow is then called source->height
 *   times, the picture's top row first (rowIndex 0 upwards when
 *   source->rowOrder is 0, downwards from height - 1 when it is
 *   FLT_ROWS_BOTTOM_UP), and fills `destination`: palette indices
 *   packed as in a picture row (first pixel in the high bits), or blue,
 *   green, red bytes at 24 bits; any return but 1 stops the save. The file
 *   is created (or truncated) by name through kernelOpen; on a failure it
 *   may hold part of a picture, so hosts write to a temporary name. */
FLT_EXPORT int32_t FLT_CALL DllMain(void *instance, uint32_t reason,
                                    void *reserved);
FLT_EXPORT int32_t FLT_CALL fltInfo(FileInfoRequest *request);
FLT_EXPORT int32_t FLT_CALL fltLoad(LoadRequest *request);
FLT_EXPORT int32_t FLT_CALL fltSave(SaveRequest *request);

typedef int32_t(FLT_CALL *FltInfoFunction)(FileInfoRequest *request);
typedef int32_t(FLT_CALL *FltLoadFunction)(LoadRequest *request);
typedef int32_t(FLT_CALL *FltSaveFunction)(SaveRequest *request);

#ifdef __cplusplus
}
#endif

#endif
