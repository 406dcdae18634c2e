// Colour reduction for pictures written at 1, 4 or 8 bits per pixel: a survey
// of an image's colours, a palette chosen from them (variance-based median
// cut refined by a few k-means rounds), and the mapping of pixels onto that
// palette, plain or with Floyd-Steinberg error diffusion.
#ifndef PICT_HOST_QUANTIZE_H
#define PICT_HOST_QUANTIZE_H

#include <cstdint>
#include <unordered_set>
#include <vector>

#include "host/formats/image.h"

namespace host {

// Distinct colours (up to 256) and a 5-5-5 histogram of an image.
class ColourSurvey {
 public:
  ColourSurvey();
  void addRow(const uint8_t *rgb, size_t width);
  // More than 256 distinct colours were seen.
  bool overflow() const { return overflow_; }
  // The distinct colours, lightest first (for two colours, white before black).
  std::vector<Rgb> colours() const;
  // At most maxColours representative colours.
  std::vector<Rgb> palette(size_t maxColours) const;

 private:
  std::unordered_set<uint32_t> distinct_;
  bool overflow_ = false;
  std::vector<uint32_t> count_;
  std::vector<uint64_t> sum_;  // r, g, b sums per bin
};

// Pixel to palette index: exact colours first, else the nearest entry.
class PaletteMap {
 public:
  explicit PaletteMap(std::vector<Rgb> palette);
  uint8_t index(uint8_t r, uint8_t g, uint8_t b);
  const std::vector<Rgb> &palette() const { return palette_; }

 private:
  uint8_t nearest(int r, int g, int b) const;
  std::vector<Rgb> palette_;
  std::vector<uint32_t> cacheKey_;  // colour + 1, 0 when empty
  std::vector<uint8_t> cacheIndex_;
};

// Maps rows top row first; with dithering the error of each pixel spreads
// to its unvisited neighbours (serpentine scan).
class RowMapper {
 public:
  RowMapper(PaletteMap &map, size_t width, bool dither);
  void mapRow(const uint8_t *rgb, uint8_t *indices);

 private:
  PaletteMap &map_;
  size_t width_;
  bool dither_;
  bool leftToRight_ = true;
  std::vector<int32_t> current_, next_;  // errors ×16, three per pixel, one pixel margin each side
};

// Squared colour distance with the eye's rough channel weights.
inline int32_t colourDistance(int r1, int g1, int b1, int r2, int g2, int b2) {
  return 3 * (r1 - r2) * (r1 - r2) + 4 * (g1 - g2) * (g1 - g2) + 2 * (b1 - b2) * (b1 - b2);
}

}  // namespace host

#endif
