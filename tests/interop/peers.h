// What the interoperability tests need to talk to other programs that read
// and write pictures (GraphicsMagick's `gm`, netpbm's `ppmtopict`): whether
// a peer is installed, a temporary folder for the files handed to it, the
// running of a command with its output captured, and portable-anymap images
// (PBM, PGM, PPM) read and written as plain RGB pixels.
// Also the module's side: a picture loaded through fltInfo and fltLoad on the
// fake kernel, turned into the same RGB pixels for comparison.
#ifndef PICTFILTER_TESTS_INTEROP_PEERS_H
#define PICTFILTER_TESTS_INTEROP_PEERS_H

#include <cstdint>
#include <string>
#include <vector>

#include "interface/filter.h"

namespace interop {

using Bytes = std::vector<uint8_t>;

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb &) const = default;
};

// Pixels top row first, left to right.
struct Image {
  int width = 0, height = 0;
  std::vector<Rgb> pixels;
  Rgb &at(int x, int y) { return pixels[static_cast<size_t>(y) * width + x]; }
  const Rgb &at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// True when `program` is found on the PATH.
bool havePeer(const std::string &program);

// A fresh folder under the system's temporary folder, removed with its
// contents when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  std::string path(const std::string &name) const { return root_ + "/" + name; }

 private:
  std::string root_;
};

void writeFile(const std::string &path, const Bytes &bytes);
Bytes readFile(const std::string &path);

// A shell command's exit status, standard output and standard error.
struct Run {
  int status = -1;
  Bytes out;
  std::string err;
  bool ok() const { return status == 0; }
};
Run run(const std::string &command, const TempDir &scratch);

// Parses a PBM, PGM or PPM image (binary or plain, any maxval up to 65535;
// 16-bit samples give their high byte, others are scaled to 8 bits).
// Returns false with a reason in `why`.
bool parsePnm(const Bytes &bytes, Image &image, std::string &why);
// Binary PPM (P6), PGM (P5, the red channel) and PBM (P4, black where the
// red channel is 0).
Bytes toPpm(const Image &image);
Bytes toPgm(const Image &image);
Bytes toPbm(const Image &image);

// "same", or where and how two images first differ and in how many pixels.
std::string difference(const Image &expected, const Image &actual);

// A picture as the module delivers it: fltInfo through the host's
// getFileInfo, then fltLoad with every row kept. Runs on the fake kernel,
// so it belongs in a fake::KernelTest.
struct Loaded {
  int32_t infoResult = 0;
  int32_t loadResult = 0;
  FileInfo info{};
  BitmapDescriptor bitmap{};
  std::vector<Bytes> rows;
};
Loaded loadWithModule(const Bytes &picture, int32_t readBufferSize = 4096);

// The delivered rows as RGB pixels: palette indices looked up in the
// bitmap's palette, 24-bit blue-green-red triplets, 32-bit rows as four
// planes (alpha, red, green, blue). False with a reason when that cannot be
// done (unknown depth, an index beyond the palette, missing rows).
bool toImage(const Loaded &loaded, Image &image, std::string &why);

}  // namespace interop

#endif
