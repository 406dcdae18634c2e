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

/* Entry points (ordinals: DllMain 1, fltInfo 100, fltLoad 101, fltSave 102). */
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
