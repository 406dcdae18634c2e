/* Decodes pictures with FreeImage, for the reader matrix:
 *   freeimage_decode OUTDIR FILE...
 * writes OUTDIR/NAME.ppm (binary PPM, top row first) for each FILE that
 * FreeImage reads as a picture, and prints one line per FILE on standard
 * output: "NAME ok", "NAME failed" or "NAME crashed (signal N)". Each file
 * is decoded in a child process, so a reader that crashes on one picture
 * still gives a verdict for the others. */
#include <FreeImage.h>

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

static void quiet(FREE_IMAGE_FORMAT format, const char *message) {
  (void)format;
  (void)message;
}

static const char *baseName(const char *path) {
  const char *slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

/* 0 when the picture was decoded and written. */
static int decode(const char *input, const char *output) {
  FIBITMAP *picture = FreeImage_Load(FIF_PICT, input, 0);
  if (picture == NULL) return 1;
  FIBITMAP *rgb = FreeImage_ConvertTo24Bits(picture);
  FreeImage_Unload(picture);
  if (rgb == NULL) return 1;
  const unsigned width = FreeImage_GetWidth(rgb), height = FreeImage_GetHeight(rgb);
  FILE *out = fopen(output, "wb");
  if (out == NULL) {
    FreeImage_Unload(rgb);
    return 1;
  }
  fprintf(out, "P6\n%u %u\n255\n", width, height);
  unsigned char *line = malloc(3 * (size_t)width + 1);
  int status = line == NULL;
  for (unsigned y = 0; y < height && status == 0; ++y) {
    const BYTE *row = FreeImage_GetScanLine(rgb, (int)(height - 1 - y)); /* bottom row first */
    for (unsigned x = 0; x < width; ++x) {
      line[3 * x] = row[3 * x + FI_RGBA_RED];
      line[3 * x + 1] = row[3 * x + FI_RGBA_GREEN];
      line[3 * x + 2] = row[3 * x + FI_RGBA_BLUE];
    }
    if (fwrite(line, 3, width, out) != width) status = 1;
  }
  free(line);
  if (fclose(out) != 0) status = 1;
  FreeImage_Unload(rgb);
  return status;
}

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: freeimage_decode OUTDIR FILE...\n");
    return 2;
  }
  FreeImage_Initialise(FALSE);
  FreeImage_SetOutputMessage(quiet);
  for (int i = 2; i < argc; ++i) {
    const char *name = baseName(argv[i]);
    size_t length = strlen(argv[1]) + strlen(name) + 6;
    char *output = malloc(length);
    if (output == NULL) return 1;
    snprintf(output, length, "%s/%s.ppm", argv[1], name);
    fflush(stdout);
    pid_t child = fork();
    if (child == 0) _exit(decode(argv[i], output));
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) {
      printf("%s failed\n", name);
    } else if (WIFSIGNALED(status)) {
      unlink(output);
      printf("%s crashed (signal %d)\n", name, WTERMSIG(status));
    } else {
      if (WEXITSTATUS(status) != 0) unlink(output);
      printf("%s %s\n", name, WEXITSTATUS(status) == 0 ? "ok" : "failed");
    }
    free(output);
  }
  FreeImage_DeInitialise();
  return 0;
}
