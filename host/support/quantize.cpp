// Colour survey, palette choice and pixel mapping; see quantize.h.
#include "host/support/quantize.h"

#include <algorithm>
#include <limits>

namespace host {

namespace {

constexpr size_t BINS = 32768;
constexpr size_t CACHE = 65536;

size_t binOf(uint8_t r, uint8_t g, uint8_t b) {
  return (size_t{r} >> 3) << 10 | (size_t{g} >> 3) << 5 | (size_t{b} >> 3);
}

// One histogram bin as a weighted point.
struct Point {
  double c[3];
  uint64_t weight;
};

struct Box {
  size_t begin, end;  // range of points
  double error;       // weighted squared deviation from the mean
  int axis;           // channel of largest variance
};

Box describe(const std::vector<Point> &points, size_t begin, size_t end) {
  double mean[3] = {0, 0, 0}, square[3] = {0, 0, 0};
  double total = 0;
  for (size_t i = begin; i < end; ++i) {
    const double w = static_cast<double>(points[i].weight);
    total += w;
    for (int k = 0; k < 3; ++k) {
      mean[k] += w * points[i].c[k];
      square[k] += w * points[i].c[k] * points[i].c[k];
    }
  }
  Box box{begin, end, 0, 0};
  double best = -1;
  for (int k = 0; k < 3; ++k) {
    double variance = total > 0 ? square[k] - mean[k] * mean[k] / total : 0;
    box.error += variance;
    if (variance > best) best = variance, box.axis = k;
  }
  if (end - begin < 2) box.error = 0;
  return box;
}

Rgb meanOf(const std::vector<Point> &points, size_t begin, size_t end) {
  double sum[3] = {0, 0, 0}, total = 0;
  for (size_t i = begin; i < end; ++i) {
    const double w = static_cast<double>(points[i].weight);
    total += w;
    for (int k = 0; k < 3; ++k) sum[k] += w * points[i].c[k];
  }
  auto channel = [&](int k) {
    double v = total > 0 ? sum[k] / total : 0;
    return static_cast<uint8_t>(std::clamp(v + 0.5, 0.0, 255.0));
  };
  return Rgb{channel(0), channel(1), channel(2)};
}

}  // namespace

ColourSurvey::ColourSurvey() : count_(BINS, 0), sum_(BINS * 3, 0) {}

void ColourSurvey::addRow(const uint8_t *rgb, size_t width) {
  uint32_t last = 0xFFFFFFFFu;
  for (size_t x = 0; x < width; ++x) {
    const uint8_t r = rgb[3 * x], g = rgb[3 * x + 1], b = rgb[3 * x + 2];
    const size_t bin = binOf(r, g, b);
    ++count_[bin];
    sum_[3 * bin] += r;
    sum_[3 * bin + 1] += g;
    sum_[3 * bin + 2] += b;
    const uint32_t key = uint32_t{r} << 16 | uint32_t{g} << 8 | b;
    if (key == last || overflow_) continue;
    last = key;
    distinct_.insert(key);
    if (distinct_.size() > 256) {
      overflow_ = true;
      distinct_.clear();
    }
  }
}

std::vector<Rgb> ColourSurvey::colours() const {
  std::vector<Rgb> result;
  for (uint32_t key : distinct_)
    result.push_back(Rgb{static_cast<uint8_t>(key >> 16), static_cast<uint8_t>(key >> 8),
                         static_cast<uint8_t>(key)});
  std::sort(result.begin(), result.end(), [](const Rgb &a, const Rgb &b) {
    int la = luma(a.r, a.g, a.b), lb = luma(b.r, b.g, b.b);
    if (la != lb) return la > lb;
    return (a.r << 16 | a.g << 8 | a.b) > (b.r << 16 | b.g << 8 | b.b);
  });
  return result;
}

std::vector<Rgb> ColourSurvey::palette(size_t maxColours) const {
  if (!overflow_ && distinct_.size() <= maxColours) return colours();
  std::vector<Point> points;
  for (size_t bin = 0; bin < BINS; ++bin) {
    if (count_[bin] == 0) continue;
    const double n = count_[bin];
    points.push_back(Point{{static_cast<double>(sum_[3 * bin]) / n, static_cast<double>(sum_[3 * bin + 1]) / n,
                            static_cast<double>(sum_[3 * bin + 2]) / n},
                           count_[bin]});
  }
  if (points.empty()) return {Rgb{255, 255, 255}};

  // Median cut: split the box with the largest error at the weighted median
  // of its widest channel, until there are enough boxes.
  std::vector<Box> boxes{describe(points, 0, points.size())};
  while (boxes.size() < maxColours) {
    auto worst = std::max_element(boxes.begin(), boxes.end(),
                                  [](const Box &a, const Box &b) { return a.error < b.error; });
    if (worst->error <= 0) break;
    Box box = *worst;
    const int axis = box.axis;
    std::sort(points.begin() + static_cast<ptrdiff_t>(box.begin), points.begin() + static_cast<ptrdiff_t>(box.end),
              [axis](const Point &a, const Point &b) { return a.c[axis] < b.c[axis]; });
    uint64_t total = 0, running = 0;
    for (size_t i = box.begin; i < box.end; ++i) total += points[i].weight;
    size_t cut = box.begin + 1;
    for (size_t i = box.begin; i + 1 < box.end; ++i) {
      running += points[i].weight;
      cut = i + 1;
      if (running * 2 >= total) break;
    }
    *worst = describe(points, box.begin, cut);
    boxes.push_back(describe(points, cut, box.end));
  }
  std::vector<Rgb> palette;
  for (const Box &box : boxes) palette.push_back(meanOf(points, box.begin, box.end));

  // A few k-means rounds over the bins move each colour to the centre of
  // the pixels that map to it.
  for (int round = 0; round < 4; ++round) {
    std::vector<double> sum(palette.size() * 3, 0);
    std::vector<double> weight(palette.size(), 0);
    for (const Point &p : points) {
      size_t best = 0;
      int32_t bestDistance = std::numeric_limits<int32_t>::max();
      for (size_t i = 0; i < palette.size(); ++i) {
        int32_t d = colourDistance(static_cast<int>(p.c[0]), static_cast<int>(p.c[1]), static_cast<int>(p.c[2]),
                                   palette[i].r, palette[i].g, palette[i].b);
        if (d < bestDistance) bestDistance = d, best = i;
      }
      const double w = static_cast<double>(p.weight);
      weight[best] += w;
      for (int k = 0; k < 3; ++k) sum[3 * best + static_cast<size_t>(k)] += w * p.c[k];
    }
    for (size_t i = 0; i < palette.size(); ++i) {
      if (weight[i] == 0) continue;
      auto channel = [&](int k) {
        return static_cast<uint8_t>(std::clamp(sum[3 * i + static_cast<size_t>(k)] / weight[i] + 0.5, 0.0, 255.0));
      };
      palette[i] = Rgb{channel(0), channel(1), channel(2)};
    }
  }
  std::sort(palette.begin(), palette.end(), [](const Rgb &a, const Rgb &b) {
    return luma(a.r, a.g, a.b) > luma(b.r, b.g, b.b);
  });
  palette.erase(std::unique(palette.begin(), palette.end()), palette.end());
  return palette;
}

PaletteMap::PaletteMap(std::vector<Rgb> palette)
    : palette_(std::move(palette)), cacheKey_(CACHE, 0), cacheIndex_(CACHE, 0) {}

uint8_t PaletteMap::nearest(int r, int g, int b) const {
  size_t best = 0;
  int32_t bestDistance = std::numeric_limits<int32_t>::max();
  for (size_t i = 0; i < palette_.size(); ++i) {
    int32_t d = colourDistance(r, g, b, palette_[i].r, palette_[i].g, palette_[i].b);
    if (d < bestDistance) {
      bestDistance = d;
      best = i;
      if (d == 0) break;
    }
  }
  return static_cast<uint8_t>(best);
}

uint8_t PaletteMap::index(uint8_t r, uint8_t g, uint8_t b) {
  const uint32_t key = (uint32_t{r} << 16 | uint32_t{g} << 8 | b) + 1u;
  const size_t slot = ((key * 2654435761u) >> 16) & (CACHE - 1);
  if (cacheKey_[slot] != key) {
    cacheKey_[slot] = key;
    cacheIndex_[slot] = nearest(r, g, b);
  }
  return cacheIndex_[slot];
}

RowMapper::RowMapper(PaletteMap &map, size_t width, bool dither)
    : map_(map), width_(width), dither_(dither) {
  if (dither_) {
    current_.assign((width + 2) * 3, 0);
    next_.assign((width + 2) * 3, 0);
  }
}

void RowMapper::mapRow(const uint8_t *rgb, uint8_t *indices) {
  if (!dither_) {
    for (size_t x = 0; x < width_; ++x) indices[x] = map_.index(rgb[3 * x], rgb[3 * x + 1], rgb[3 * x + 2]);
    return;
  }
  const std::vector<Rgb> &palette = map_.palette();
  std::fill(next_.begin(), next_.end(), 0);
  for (size_t step = 0; step < width_; ++step) {
    const size_t x = leftToRight_ ? step : width_ - 1 - step;
    const ptrdiff_t ahead = leftToRight_ ? 3 : -3;
    const size_t at = (x + 1) * 3;  // index into the error rows
    int wanted[3];
    for (int k = 0; k < 3; ++k)
      wanted[k] = std::clamp(rgb[3 * x + static_cast<size_t>(k)] + (current_[at + static_cast<size_t>(k)] + 8) / 16, 0, 255);
    const uint8_t index = map_.index(static_cast<uint8_t>(wanted[0]), static_cast<uint8_t>(wanted[1]),
                                     static_cast<uint8_t>(wanted[2]));
    indices[x] = index;
    const int got[3] = {palette[index].r, palette[index].g, palette[index].b};
    for (int k = 0; k < 3; ++k) {
      const int32_t error = wanted[k] - got[k];
      const size_t i = at + static_cast<size_t>(k);
      current_[static_cast<size_t>(static_cast<ptrdiff_t>(i) + ahead)] += error * 7;
      next_[static_cast<size_t>(static_cast<ptrdiff_t>(i) - ahead)] += error * 3;
      next_[i] += error * 5;
      next_[static_cast<size_t>(static_cast<ptrdiff_t>(i) + ahead)] += error * 1;
    }
  }
  std::swap(current_, next_);
  leftToRight_ = !leftToRight_;
}

}  // namespace host
