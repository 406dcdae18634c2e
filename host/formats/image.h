// The host's image plumbing: sources hand out rows of RGBA pixels top row
// first, sinks take rows top row first (palette indices or RGBA). Readers
// and writers for PNG, BMP and PNM implement them; the PICT side lives in
// picture_load and picture_save.
#ifndef PICT_HOST_IMAGE_H
#define PICT_HOST_IMAGE_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "host/base/limits.h"
#include "host/base/outcome.h"
#include "host/formats/kind.h"

namespace host {

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb &o) const { return r == o.r && g == o.g && b == o.b; }
};

// Resolution in pixels per inch, each way; 0 where the file does not say.
struct Density {
  double x = 0, y = 0;
  bool known() const { return x > 0 && y > 0; }
};

// PNG and BMP count pixels per metre.
constexpr double METRES_PER_INCH = 0.0254;
inline uint32_t perMetreFromPerInch(double perInch) {
  const double perMetre = perInch / METRES_PER_INCH + 0.5;
  return perMetre >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(perMetre);
}
// A whole number of pixels per inch where that is what the count says
// (11811 per metre is 300 dpi, not 299.9994).
inline double perInchFromPerMetre(uint32_t perMetre) {
  const double perInch = perMetre * METRES_PER_INCH;
  const double whole = static_cast<double>(static_cast<uint64_t>(perInch + 0.5));
  return perMetreFromPerInch(whole) == perMetre ? whole : perInch;
}

// The smallest an ICC profile can be (its header and tag count), and its
// size field and signature, checked before a profile is carried.
bool plausibleProfile(const std::vector<uint8_t> &profile);

// What a sink is about to receive.
struct ImageShape {
  int32_t width = 0;
  int32_t height = 0;
  // Palette images: rows are one index byte per pixel, `bits` is 1, 4 or 8
  // and `palette` has 2^bits entries. Otherwise rows are RGBA, 4 bytes a pixel.
  bool indexed = false;
  int bits = 0;
  std::vector<Rgb> palette;
  // Direct rows as blue-green-red triplets, 3 bytes a pixel, as a direct
  // picture's rows come from the module; only for a sink that takesBgr().
  bool bgr = false;
  Density density;  // where the source said
  // The ICC colour profile the source carries; empty without one.
  std::vector<uint8_t> profile;
};

class RowSink {
 public:
  virtual ~RowSink() = default;
  virtual bool begin(const ImageShape &shape, Outcome &outcome) = 0;
  virtual bool writeRow(const uint8_t *row, Outcome &outcome) = 0;
  virtual bool finish(Outcome &outcome) = 0;
  // True for a sink that takes ImageShape::bgr rows, saving a conversion.
  virtual bool takesBgr() const { return false; }
  // True for a sink whose file holds ImageShape::profile.
  virtual bool carriesProfile() const { return false; }
};

class RowSource {
 public:
  virtual ~RowSource() = default;
  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  // True when the image carries an alpha channel (a tRNS chunk counts).
  bool hasAlpha() const { return hasAlpha_; }
  // The next row, top row first, as width() RGBA pixels.
  virtual bool readRow(uint8_t *rgba, Outcome &outcome) = 0;
  // The same row as width() RGB pixels, alpha dropped: for a source without
  // alpha, which some read without making RGBA first.
  virtual bool readRgbRow(uint8_t *rgb, Outcome &outcome);
  // Back to the top row, for a second pass.
  virtual bool rewind(Outcome &outcome) = 0;
  // The resolution the file gives, where it gives one.
  virtual Density density() const { return {}; }
  // The ICC colour profile the file carries; empty without one.
  virtual const std::vector<uint8_t> &profile() const { return profile_; }
  // How the file stores its pixels, for info: bits a pixel, palette or not.
  int fileBits() const { return fileBits_; }
  bool filePalette() const { return filePalette_; }

 protected:
  int32_t width_ = 0, height_ = 0;
  bool hasAlpha_ = false;
  std::vector<uint8_t> profile_;
  int fileBits_ = 24;
  bool filePalette_ = false;

 private:
  std::vector<uint8_t> rgbaRow_;  // readRgbRow's, where it goes through readRow
};

// Opens an image file of any kind but PICT (kind from sniffKind). Asks `limits` before
// anything is allocated for the image, and refuses it when they say so;
// `limits` must outlive the source.
std::unique_ptr<RowSource> openSource(const std::string &path, FileKind kind, Limits &limits, Outcome &outcome);
// The same under the default budget with only `maxPixels` besides.
std::unique_ptr<RowSource> openSource(const std::string &path, FileKind kind, uint64_t maxPixels, Outcome &outcome);

// How a sink writes.
struct SinkOptions {
  bool dither = false;    // a sink that reduces colours (PBM) diffuses the error
  int quality = 0;        // JPEG and lossy WebP, 1-100; 0 for each format's usual
  bool lossless = false;  // WebP
  bool lzw = false;       // TIFF: LZW instead of deflate
};

// A sink writing that kind to an open file, which stays the caller's. It
// asks `limits` (when given; it must outlive the sink) before it allocates.
std::unique_ptr<RowSink> makeSink(FileKind kind, std::FILE *file, const SinkOptions &options,
                                  Limits *limits = nullptr);
inline std::unique_ptr<RowSink> makeSink(FileKind kind, std::FILE *file, bool dither = false,
                                         Limits *limits = nullptr) {
  SinkOptions options;
  options.dither = dither;
  return makeSink(kind, file, options, limits);
}

// The RGB colour of each pixel of a sink's row, palette indices or RGBA.
void rowToRgb(const ImageShape &shape, const uint8_t *row, uint8_t *rgb);

// Rows kept in memory (for PICT to PICT, and for tests).
class MemoryImage : public RowSink, public RowSource {
 public:
  std::vector<uint8_t> pixels;  // RGBA, top row first
  bool begin(const ImageShape &shape, Outcome &outcome) override;
  bool writeRow(const uint8_t *row, Outcome &outcome) override;
  bool finish(Outcome &) override { return true; }
  bool readRow(uint8_t *rgba, Outcome &outcome) override;
  bool rewind(Outcome &) override {
    next_ = 0;
    return true;
  }
  void setSize(int32_t width, int32_t height, bool alpha);
  Density density() const override { return shape_.density; }

 private:
  ImageShape shape_;
  size_t next_ = 0;
  int32_t written_ = 0;
};

// Little helpers shared by the readers and writers.
inline uint8_t luma(uint8_t r, uint8_t g, uint8_t b) {
  return static_cast<uint8_t>((299u * r + 587u * g + 114u * b + 500u) / 1000u);
}

// The one rule for "lighter" (palettes are ordered by it, blank rows take
// the lightest entry): the higher luma, then the higher red, green, blue.
inline bool lighter(const Rgb &a, const Rgb &b) {
  const int la = luma(a.r, a.g, a.b), lb = luma(b.r, b.g, b.b);
  if (la != lb) return la > lb;
  return (a.r << 16 | a.g << 8 | a.b) > (b.r << 16 | b.g << 8 | b.b);
}

// The first of the lightest entries of a palette (0 for an empty one).
inline size_t lightestEntry(const std::vector<Rgb> &palette) {
  size_t lightest = 0;
  for (size_t i = 1; i < palette.size(); ++i)
    if (lighter(palette[i], palette[lightest])) lightest = i;
  return lightest;
}

}  // namespace host

#endif
