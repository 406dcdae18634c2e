/*
 * The host kernel library: every file, memory and bitmap service the module
 * uses. A host that brings its own kernel library provides exactly these
 * names (ordinals in brackets). Handles, counts, sizes and offsets are 32-bit.
 */
#ifndef PICTFILTER_KERNEL_H
#define PICTFILTER_KERNEL_H

#include <stdint.h>

#include "filter.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#if defined(PICTKERNEL_BUILDING)
#define KERNEL_EXPORT __declspec(dllexport)
#else
#define KERNEL_EXPORT __declspec(dllimport)
#endif
#elif defined(PICTKERNEL_BUILDING)
#define KERNEL_EXPORT __attribute__((visibility("default")))
#else
#define KERNEL_EXPORT
#endif

/* Open flags and permission bits, as in the Windows low-level open. */
#define KERNEL_OPEN_READ_ONLY 0x0000
#define KERNEL_OPEN_READ_WRITE 0x0002
#define KERNEL_OPEN_CREATE 0x0100
#define KERNEL_OPEN_TRUNCATE 0x0200
#define KERNEL_OPEN_BINARY 0x8000
#define KERNEL_PERMISSION_READ 0x100
#define KERNEL_PERMISSION_WRITE 0x80

/* Seek origins. */
#define KERNEL_SEEK_SET 0
#define KERNEL_SEEK_CUR 1
#define KERNEL_SEEK_END 2

/* [218] Handle, or negative on failure; 0 is a valid handle. */
KERNEL_EXPORT int32_t FLT_CALL kernelOpen(const char *path, int32_t flags,
                                          int32_t permission);
/* [219] Bytes read, fewer than count only at end of file; -1 on failure. */
KERNEL_EXPORT int32_t FLT_CALL kernelRead(int32_t handle, void *buffer,
                                          int32_t count);
/* [220] New position from the start of the file; -1 on failure. */
KERNEL_EXPORT int32_t FLT_CALL kernelSeek(int32_t handle, int32_t offset,
                                          int32_t origin);
/* [221] Bytes written; anything but count is a failed write. */
KERNEL_EXPORT int32_t FLT_CALL kernelWrite(int32_t handle, const void *buffer,
                                           int32_t count);
/* [217] */
KERNEL_EXPORT int32_t FLT_CALL kernelClose(int32_t handle);
/* [203] Null on failure; the content of new memory is undefined. */
KERNEL_EXPORT void *FLT_CALL kernelAlloc(int32_t size);
/* [208] */
KERNEL_EXPORT void FLT_CALL kernelFree(void *block);
/* [146] Prepares the descriptor for a bitmap of that size and depth. */
KERNEL_EXPORT void FLT_CALL kernelSetupBitmap(BitmapDescriptor *bitmap,
                                              int32_t width, int32_t height,
                                              int32_t bitsPerPixel);
/* [183] Told once a palette has been stored in the descriptor. */
KERNEL_EXPORT void FLT_CALL kernelPaletteNotice(BitmapDescriptor *bitmap);

#ifdef __cplusplus
}
#endif

#endif
