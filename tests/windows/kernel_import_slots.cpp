// The module's objects call the kernel through import slots (__imp_
// symbols), the way pictfilter.dll calls pictkernel.dll. In a test program
// that links them with the fake kernel there is no DLL to fill those slots,
// so they are defined here, pointing at the fake kernel's operations.
#include "interface/kernel.h"

#if defined(__i386__)
// 32-bit __stdcall symbols carry their argument bytes and a leading "_".
#define PICT_IMPORT_SLOT(name, bytes) \
  extern "C" decltype(&name) const slot_##name __asm__("__imp__" #name "@" #bytes) = &name;
#else
#define PICT_IMPORT_SLOT(name, bytes) \
  extern "C" decltype(&name) const slot_##name __asm__("__imp_" #name) = &name;
#endif

PICT_IMPORT_SLOT(kernelOpen, 12)
PICT_IMPORT_SLOT(kernelRead, 12)
PICT_IMPORT_SLOT(kernelSeek, 12)
PICT_IMPORT_SLOT(kernelWrite, 12)
PICT_IMPORT_SLOT(kernelClose, 4)
PICT_IMPORT_SLOT(kernelAlloc, 4)
PICT_IMPORT_SLOT(kernelFree, 4)
PICT_IMPORT_SLOT(kernelSetupBitmap, 16)
PICT_IMPORT_SLOT(kernelPaletteNotice, 4)
