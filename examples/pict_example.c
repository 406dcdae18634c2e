/*
 * A small host of the PICT filter module, in C, for a library user to start
 * from. It loads the module at run time, as an imaging toolkit does, and
 * links the kernel library (libpictkernel), whose services the module calls.
 *
 *   pict_example MODULE info FILE.pict           size, depth and compression
 *   pict_example MODULE load FILE.pict OUT.ppm   the picture as a binary PPM
 *   pict_example MODULE save IN.ppm OUT.pict     a PPM as a 24-bit picture
 *
 * Exit status 0 on success, 1 on a failure (told on stderr with the result
 * code), 2 on a usage error.
 */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "filter.h"
#include "kernel.h"

static FltInfoFunction infoEntry;
static FltLoadFunction loadEntry;
static FltSaveFunction saveEntry;

/* fltInfo reads a file the host has opened through the kernel library, and
   leaves it open: the host closes it. */
static int32_t queryInfo(const char *path, FileInfo *info) {
  FileInfoRequest request;
  int32_t handle = kernelOpen(path, KERNEL_OPEN_READ_ONLY | KERNEL_OPEN_BINARY, KERNEL_PERMISSION_READ);
  int32_t result;
  if (handle < 0) return FLT_ERR_OPEN;
  memset(info, 0, sizeof *info);
  request.fileHandle = handle;
  request.fileInfo = info;
  result = infoEntry(&request);
  kernelClose(handle);
  return result;
}

/* fltLoad asks the host for the file information by name. */
static int32_t FLT_CALL onGetFileInfo(const char *fileName, FileInfo *info) { return queryInfo(fileName, info); }

struct LoadState {
  FILE *out;
  FileInfo info;
  unsigned char *rgb;
  int rows;
};

/* One row, top row first, in the picture's own depth: 1, 4 or 8 bits of
   palette index a pixel (first pixel in the high bits), 24 bits as blue,
   green, red, or 32 bits as four planes of `width` bytes (an unused one,
   then red, green, blue). */
static int32_t FLT_CALL onRow(BitmapDescriptor *bitmap, const uint8_t *row, int32_t one, FltOpaque data) {
  struct LoadState *state = (struct LoadState *)data;
  const int32_t w = state->info.width, depth = state->info.bitsPerPixel;
  int32_t x;
  (void)one;
  if (state->rows == 0)
    fprintf(state->out, "P6\n%d %d\n255\n", (int)state->info.width, (int)state->info.height);
  for (x = 0; x < w; ++x) {
    unsigned char *p = state->rgb + 3 * x;
    if (depth <= 8) {
      const int perByte = 8 / depth, shift = 8 - depth * (x % perByte + 1);
      const int index = (row[x / perByte] >> shift) & ((1 << depth) - 1);
      if ((bitmap->flags & FLT_BITMAP_PALETTE) && index < bitmap->colorsUsed) {
        const RGBQUAD *q = &bitmap->bitmapInfo.bmiColors[index];
        p[0] = q->rgbRed, p[1] = q->rgbGreen, p[2] = q->rgbBlue;
      } else { /* no colour table: index 0 is white, the last black */
        p[0] = p[1] = p[2] = (unsigned char)(255 - index * 255 / ((1 << depth) - 1));
      }
    } else if (depth == 24) {
      p[0] = row[3 * x + 2], p[1] = row[3 * x + 1], p[2] = row[3 * x];
    } else {
      p[0] = row[w + x], p[1] = row[2 * w + x], p[2] = row[3 * w + x];
    }
  }
  ++state->rows;
  return fwrite(state->rgb, 3, (size_t)w, state->out) == (size_t)w ? 1 : -1000;
}

static int load(const char *picture, const char *ppm) {
  struct LoadState state;
  BitmapDescriptor bitmap;
  LoadRequest request;
  int32_t result = queryInfo(picture, &state.info);
  if (result != FLT_OK) return fprintf(stderr, "%s: fltInfo result %d\n", picture, (int)result), 1;
  if (state.info.bitsPerPixel != 1 && state.info.bitsPerPixel != 4 && state.info.bitsPerPixel != 8 &&
      state.info.bitsPerPixel != 24 && state.info.bitsPerPixel != 32)
    return fprintf(stderr, "%s: %d bits per pixel: not handled here\n", picture, (int)state.info.bitsPerPixel), 1;
  state.out = fopen(ppm, "wb");
  state.rgb = malloc(3 * (size_t)state.info.width + 1);
  state.rows = 0;
  if (state.out == NULL || state.rgb == NULL) return fprintf(stderr, "%s: cannot create\n", ppm), 1;

  /* The bitmap's depth must be set before fltLoad (else FLT_ERR_BITS_PER_PIXEL):
     the picture's depth for palette pictures, 24 for direct colour. Flags 0
     lets the kernel library set the descriptor up. */
  memset(&bitmap, 0, sizeof bitmap);
  bitmap.bitsPerPixel = state.info.bitsPerPixel <= 8 ? state.info.bitsPerPixel : 24;
  memset(&request, 0, sizeof request);
  request.fileName = picture;
  request.bitmap = &bitmap;
  request.rowCallback = onRow;
  request.rowCallbackData = (FltOpaque)&state;
  request.getFileInfo = onGetFileInfo;
  request.readBufferSize = 64 * 1024;
  result = loadEntry(&request);
  free(state.rgb);
  if (fclose(state.out) != 0 || result != FLT_OK || state.rows != state.info.height) {
    fprintf(stderr, "%s: fltLoad result %d after %d rows\n", picture, (int)result, state.rows);
    remove(ppm);
    return 1;
  }
  return 0;
}

struct SaveState {
  BitmapDescriptor source, work;
  unsigned char *pixels; /* the PPM's rows, red, green, blue */
  unsigned char *rowBuffer;
};

/* fltSave asks for a work bitmap of the depth it writes and a row buffer;
   the scratch area is the host's until releaseBitmap. */
static int32_t FLT_CALL onPrepare(BitmapDescriptor *source, BitmapDescriptor **work, int32_t bitsPerPixel,
                                  int32_t *convertFlags, uint8_t **rowBuffer, int32_t one, FltOpaque data,
                                  FltOpaque data2, void *scratch) {
  struct SaveState *state = (struct SaveState *)data;
  (void)source, (void)bitsPerPixel, (void)convertFlags, (void)one, (void)data2, (void)scratch;
  *work = &state->work;
  *rowBuffer = state->rowBuffer;
  return 1;
}

static int32_t FLT_CALL onRelease(BitmapDescriptor *source, BitmapDescriptor **work, int32_t *convertFlags,
                                  uint8_t **rowBuffer, void *scratch) {
  (void)source, (void)convertFlags, (void)scratch;
  *work = NULL;
  *rowBuffer = NULL;
  return 1;
}

/* Rows are asked for in order, 0 the top one; at 24 bits as blue, green, red. */
static int32_t FLT_CALL onGetRow(BitmapDescriptor *source, BitmapDescriptor *work, uint8_t *destination,
                                 int32_t rowIndex, int32_t one, int32_t convertFlags, FltOpaque data,
                                 FltOpaque data2) {
  struct SaveState *state = (struct SaveState *)data;
  const unsigned char *rgb = state->pixels + (size_t)rowIndex * 3 * (size_t)source->width;
  int32_t x;
  (void)work, (void)one, (void)convertFlags, (void)data2;
  for (x = 0; x < source->width; ++x) {
    destination[3 * x] = rgb[3 * x + 2];
    destination[3 * x + 1] = rgb[3 * x + 1];
    destination[3 * x + 2] = rgb[3 * x];
  }
  return 1;
}

static int save(const char *ppm, const char *picture) {
  struct SaveState state;
  SaveRequest request;
  int width = 0, height = 0, maxval = 0;
  size_t size;
  int32_t result;
  FILE *in = fopen(ppm, "rb");
  if (in == NULL || fscanf(in, "P6 %d %d %d", &width, &height, &maxval) != 3 || maxval != 255 || fgetc(in) == EOF ||
      width <= 0 || height <= 0 || width > 8191 || height > 65535)
    return fprintf(stderr, "%s: not a binary PPM of up to 8191 x 65535 pixels\n", ppm), 1;
  size = (size_t)width * (size_t)height * 3;
  state.pixels = malloc(size);
  state.rowBuffer = malloc((size_t)width * 3);
  if (state.pixels == NULL || state.rowBuffer == NULL || fread(state.pixels, 1, size, in) != size)
    return fprintf(stderr, "%s: cannot read the pixels\n", ppm), 1;
  fclose(in);

  memset(&state.source, 0, sizeof state.source);
  state.source.width = width;
  state.source.height = height;
  state.source.bitsPerPixel = 32;
  memset(&state.work, 0, sizeof state.work);
  state.work.width = width;
  state.work.height = height;
  state.work.bitsPerPixel = 24;
  state.work.bitmapInfo.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  state.work.bitmapInfo.bmiHeader.biWidth = width;
  state.work.bitmapInfo.bmiHeader.biHeight = height;
  state.work.bitmapInfo.bmiHeader.biPlanes = 1;
  state.work.bitmapInfo.bmiHeader.biBitCount = 24;

  memset(&request, 0, sizeof request);
  request.fileName = picture;
  request.bitmap = &state.source;
  request.bitsPerPixel = 24;
  request.callbackData = (FltOpaque)&state;
  request.prepareBitmap = onPrepare;
  request.releaseBitmap = onRelease;
  request.getRow = onGetRow;
  result = saveEntry(&request);
  free(state.pixels);
  free(state.rowBuffer);
  if (result != FLT_OK) return fprintf(stderr, "%s: fltSave result %d\n", picture, (int)result), 1;
  return 0;
}

int main(int argc, char **argv) {
  void *module;
  FileInfo info;
  int32_t result;
  if (argc < 4) {
    fprintf(stderr, "usage: pict_example MODULE info FILE | load FILE OUT.ppm | save IN.ppm OUT.pict\n");
    return 2;
  }
  module = dlopen(argv[1], RTLD_NOW);
  if (module == NULL) return fprintf(stderr, "%s\n", dlerror()), 1;
  infoEntry = (FltInfoFunction)dlsym(module, "fltInfo");
  loadEntry = (FltLoadFunction)dlsym(module, "fltLoad");
  saveEntry = (FltSaveFunction)dlsym(module, "fltSave");
  if (infoEntry == NULL || loadEntry == NULL || saveEntry == NULL)
    return fprintf(stderr, "%s: not the PICT filter module\n", argv[1]), 1;

  if (strcmp(argv[2], "info") == 0) {
    result = queryInfo(argv[3], &info);
    if (result != FLT_OK) return fprintf(stderr, "%s: fltInfo result %d\n", argv[3], (int)result), 1;
    printf("%s: %d x %d, %d bits per pixel, %.16s\n", argv[3], (int)info.width, (int)info.height,
           (int)info.bitsPerPixel, info.compression);
    return 0;
  }
  if (argc == 5 && strcmp(argv[2], "load") == 0) return load(argv[3], argv[4]);
  if (argc == 5 && strcmp(argv[2], "save") == 0) return save(argv[3], argv[4]);
  fprintf(stderr, "usage: pict_example MODULE info FILE | load FILE OUT.ppm | save IN.ppm OUT.pict\n");
  return 2;
}
