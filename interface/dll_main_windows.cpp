// The load notification on Windows, with its Windows signature: the module
// needs no per-process or per-thread set-up and keeps no state, so every
// notification succeeds. Exported as ordinal 1 (pictfilter.def).
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
