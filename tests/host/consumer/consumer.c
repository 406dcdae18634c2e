/* A minimal host built against the installed headers: loads the module,
   finds its entry points, and asks fltInfo about a file that is not a
   picture, opened through the kernel library. */
#include <dlfcn.h>
#include <stdio.h>

#include <filter.h>
#include <kernel.h>

int main(int argc, char **argv) {
  void *module = dlopen(MODULE_PATH, RTLD_NOW);
  if (module == NULL || argc < 2) return 1;
  FltInfoFunction info = (FltInfoFunction)dlsym(module, "fltInfo");
  if (info == NULL || dlsym(module, "fltLoad") == NULL || dlsym(module, "fltSave") == NULL) return 2;
  int32_t handle = kernelOpen(argv[1], KERNEL_OPEN_READ_ONLY | KERNEL_OPEN_BINARY, KERNEL_PERMISSION_READ);
  if (handle < 0) return 3;
  FileInfo fileInfo;
  FileInfoRequest request;
  request.fileHandle = handle;
  request.fileInfo = &fileInfo;
  int32_t result = info(&request);
  kernelClose(handle);
  printf("fltInfo %d\n", (int)result);
  dlclose(module);
  return result == FLT_ERR_FORMAT ? 0 : 4;
}
