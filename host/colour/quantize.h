// Colour reduction for pictures written at 1, 4 or 8 bits per pixel: a survey
// of an image's colours, a palette chosen from them (variance-based median
// cut, for few entries merged down from many clusters, then k-means until
// it settles, with every entry kept in use), and the mapping of pixels onto
// that palette, plain or with Floyd-Steinberg error diffusion. Palette and
// mapping measure a difference as the squared RGB one plus a weight of the
// squared CIE Lab one, so that both the mean square error and the mean
// colour difference stay low.
#ifndef PICT_HOST_QUANTIZE_H
#define PICT_HOST_QUANTIZE_H

#include <cstdint>
#include <vector>

#include "host/formats/image.h"

namespace host {

// The image's exact colours with their counts while there are few enough
// (65536), and past that a 6-6-6 histogram of counts and sums.
class ColourSurvey {
 public:
  ColourSurvey();
  void addRow(const uint8_t *rgb, size_t width);
  // More than 256 distinct colours were seen.
  bool overflow() const { return exactOverflow_ || exactSize_ > 256; }
  // The distinct colours when there are at most 256, lightest first (for
  // two colours, white before black).
  std::vector<Rgb> colours() const;
  // At most maxColours representative colours, lightest first; exactly
  // maxColours when the image has at least that many.
  std::vector<Rgb> palette(size_t maxColours) const;

 private:
  bool addExact(uint32_t key);
  void startHistogram();
  void addToHistogram(uint32_t r, uint32_t g, uint32_t b, uint32_t n);
  std::vector<uint32_t> exactKey_;  // colour + 1, 0 when empty
  std::vector<uint32_t> exactCounts_;
  size_t exactSize_ = 0;
  bool exactOverflow_ = false;
  std::vector<uint32_t> count_;
  std::vector<uint64_t> sum_;  // r, g, b sums per bin
};

// Pixel to palette index: the nearest entry under the metric of the
// pixel's cell of a 5-5-5 grid (the RGB and Lab difference, as a quadratic
// form taken at the cell's centre), found among the few entries that can be
// nearest for the pixel's cell of a 6-6-6 grid (each list is made the first
// time it is needed, from the list of its 5-5-5 cell, made from the whole
// palette). With `exact` (the survey counted no more colours than the
// palette holds, so every pixel's colour is an entry) a colour is first
// looked up in a table of the entries.
class PaletteMap {
 public:
  explicit PaletteMap(std::vector<Rgb> palette, bool exact = false);
  uint8_t index(uint8_t r, uint8_t g, uint8_t b) {
    if (!exactKey_.empty()) {
      const uint32_t key = (uint32_t{r} << 16 | uint32_t{g} << 8 | b) + 1u;
      for (size_t slot = exactSlot(key); exactKey_[slot] != 0; slot = (slot + 1) & (EXACT_TABLE - 1))
        if (exactKey_[slot] == key) return exactIndex_[slot];
    }
    return nearest(r, g, b);
  }
  const std::vector<Rgb> &palette() const { return palette_; }

 private:
  uint8_t nearest(uint8_t r, uint8_t g, uint8_t b);
  void buildCoarse(size_t coarse);
  void buildCell(size_t cell);
  // Appends those of `count` entries (of the palette's first `count` when
  // `from` is null) that can be nearest under metric `q` somewhere in the
  // box from `low` to `low` + `span` on each channel.
  void filter(const int32_t *q, const int *low, int span, const uint8_t *from, size_t count,
              std::vector<uint8_t> &to) const;
  static constexpr size_t COARSE_CELLS = 32768, CELLS = 262144;
  static constexpr size_t EXACT_TABLE = 4096;  // a power of two, sixteen times 256
  static size_t exactSlot(uint32_t key) { return (key * 2654435761u) >> 20 & (EXACT_TABLE - 1); }
  std::vector<uint32_t> exactKey_;  // colour + 1, 0 when empty; empty when not exact
  std::vector<uint8_t> exactIndex_;
  std::vector<Rgb> palette_;
  std::vector<uint32_t> cellStart_;  // into candidates_; 0 until built, else offset + 1
  std::vector<uint16_t> cellLength_;
  std::vector<uint8_t> candidates_;
  std::vector<double> planes_;   // the entries' red, then green, then blue
  std::vector<int32_t> metric_;  // six coefficients a coarse cell, once built
  std::vector<uint32_t> coarseStart_;  // as cellStart_, into coarseCandidates_
  std::vector<uint16_t> coarseLength_;
  std::vector<uint8_t> coarseCandidates_;
};

// Maps rows top row first; with dithering the error of each pixel spreads
// to its unvisited neighbours (serpentine scan, Floyd-Steinberg), fully
// where the nearest entries form a band, by half at edges and in texture,
// and a pixel takes a dithered entry only while it stays near its own
// colour (no specks of far colours on flat areas).
class RowMapper {
 public:
  RowMapper(PaletteMap &map, size_t width, bool dither);
  void mapRow(const uint8_t *rgb, uint8_t *indices);

 private:
  PaletteMap &map_;
  size_t width_;
  bool dither_;
  bool leftToRight_ = true;
  bool firstRow_ = true;
  std::vector<int32_t> current_, next_;  // errors ×16, three per pixel, one pixel margin each side
  std::vector<uint8_t> plain_, above_;   // nearest entries of this row and the one above, same margins
};

// Squared colour distance with the eye's rough channel weights: the
// dither's rule for how much farther than the nearest entry a dithered
// pixel's entry may be.
constexpr int32_t WEIGHT_R = 3, WEIGHT_G = 4, WEIGHT_B = 2;
inline int32_t colourDistance(int r1, int g1, int b1, int r2, int g2, int b2) {
  return WEIGHT_R * (r1 - r2) * (r1 - r2) + WEIGHT_G * (g1 - g2) * (g1 - g2) + WEIGHT_B * (b1 - b2) * (b1 - b2);
}

}  // namespace host

#endif
