// Helpers for the host's tests: a scratch folder, files in and out, images
// made and read back through the host's own readers and writers, and runs of
// the `pict` program with its exit status and output.
#ifndef PICT_TESTS_HOST_SUPPORT_H
#define PICT_TESTS_HOST_SUPPORT_H

#include <cstdint>
#include <string>
#include <vector>

namespace hosttest {

using Bytes = std::vector<uint8_t>;

class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  std::string operator/(const std::string &name) const { return path_ + "/" + name; }
  const std::string &path() const { return path_; }
  // Names in the folder, sorted (hidden files included).
  std::vector<std::string> list() const;

 private:
  std::string path_;
};

void writeFile(const std::string &path, const Bytes &bytes);
Bytes readFile(const std::string &path);
bool exists(const std::string &path);

// An image as RGBA pixels, top row first.
struct Image {
  int32_t width = 0, height = 0;
  Bytes rgba;
  uint32_t colour(int32_t x, int32_t y) const;  // 0xRRGGBBAA
};

// Writes a PNG (RGB: alpha must be opaque), with a resolution in pixels
// per inch (pHYs) and a colour profile (iCCP) where given; or a PAM with alpha.
void writePng(const std::string &path, const Image &image, double dpiX = 0, double dpiY = 0,
              const Bytes &profile = {});
void writePamWithAlpha(const std::string &path, const Image &image);
// Reads any image the host reads; fails the test when it cannot.
Image readImage(const std::string &path);
// An image of `colours` distinct colours (1 to 2^24), cycling over pixels.
Image patternImage(int32_t width, int32_t height, uint32_t colours);

struct PictRun {
  int status = -1;
  std::string out, err;
};
// Runs pict with these arguments (each quoted for the shell).
PictRun pict(const std::vector<std::string> &arguments);

}  // namespace hosttest

#endif
