// Colour survey, palette choice and pixel mapping; see quantize.h.
#include "host/colour/quantize.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numeric>

namespace host {

namespace {

constexpr size_t BINS = 32768;  // cells of the 5-5-5 grid of PaletteMap
// The histogram that stands in for the exact colours: 6-6-6.
constexpr size_t HISTOGRAM_BINS = size_t{1} << 18;
// Exact colours are kept up to this many; past it the histogram stands in.
constexpr size_t EXACT_LIMIT = 65536;
constexpr size_t EXACT_SLOTS = 2 * EXACT_LIMIT;  // a power of two
// k-means stops when no centre moves more than this (in channel units,
// squared), or after this many rounds: fewer for many entries, where a
// round costs the most and changes the least.
constexpr double SETTLED = 0.01;
constexpr int MAX_ROUNDS = 24;
constexpr int FEW_ENTRIES = 16, FEW_ENTRY_ROUNDS = 40;
// k-means: the centres nearest each centre, tried before a full search.
constexpr size_t NEIGHBOURS = 24;
// Fewer entries than this are found by merging (Ward's rule) this many
// clusters, found by median cut and a few rounds of k-means: a better start
// than a median cut straight to a few boxes.
constexpr size_t MERGE_FROM = 256;
constexpr int MERGE_ROUNDS = 3;
// The plain squared RGB difference, which the mean square error measures,
// is the base of the palette's and the mapping's distances (the dither's
// rule for far entries keeps colourDistance).
constexpr double WEIGHT[3] = {1, 1, 1};
// Up to this many colours the palette is found by merging (cubic in it).
constexpr size_t WARD_LIMIT = 256;
// Dithering: the diffused error is held within this many channel units, and
// a dithered pixel takes an entry other than its nearest only while that
// entry is within 1.5 times the nearest one's distance plus this slack
// (squared units), so that no far colour lands as a speck in a flat area.
constexpr int32_t DITHER_LIMIT = 48;
constexpr int32_t DITHER_SLACK = 32;
// Summed channel differences to the two neighbours in a row, up to which
// an area counts as smooth.
constexpr int SMOOTH = 16;
// The palette's and the mapping's distance: the plain squared RGB
// difference plus this many times the squared CIE Lab difference (as the
// eye sees it: far more in dark and saturated colours than in RGB), which
// lowers the mean colour difference; the more entries, the less it gains
// and the more it costs in square error. Measured on photographs: 1.75 up
// to 16 entries, 0.5 at 256, geometric in between.
double labWeightFor(size_t entries) {
  if (entries <= 16) return 1.75;
  return 1.75 * std::pow(0.5 / 1.75, std::log(static_cast<double>(entries) / 16) / std::log(16.0));
}
// PaletteMap holds its metric in units of 1/METRIC_SCALE.
constexpr double METRIC_SCALE = 16;

size_t binOf(uint8_t r, uint8_t g, uint8_t b) {
  return (size_t{r} >> 3) << 10 | (size_t{g} >> 3) << 5 | (size_t{b} >> 3);
}

size_t histogramBinOf(uint32_t r, uint32_t g, uint32_t b) { return (r >> 2) << 12 | (g >> 2) << 6 | (b >> 2); }

size_t slotOf(uint32_t key) { return (key * 2654435761u) >> 15 & (EXACT_SLOTS - 1); }

// A colour of the image (or a histogram bin's mean) with its pixel count.
struct Point {
  double c[3];
  double weight;
};

double distance(const double *a, const double *b) {
  double d = 0;
  for (int k = 0; k < 3; ++k) d += WEIGHT[k] * (a[k] - b[k]) * (a[k] - b[k]);
  return d;
}

// sRGB to CIE Lab (D65).
double linearOf(double c) {
  c /= 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double labF(double t) { return t > 216.0 / 24389.0 ? std::cbrt(t) : (24389.0 / 27.0 * t + 16.0) / 116.0; }

// From linear light.
std::array<double, 3> labOfLinear(double r, double g, double b) {
  const double fx = labF((0.4124564 * r + 0.3575761 * g + 0.1804375 * b) / 0.95047);
  const double fy = labF(0.2126729 * r + 0.7151522 * g + 0.0721750 * b);
  const double fz = labF((0.0193339 * r + 0.1191920 * g + 0.9503041 * b) / 1.08883);
  return {116.0 * fy - 16.0, 500.0 * (fx - fy), 200.0 * (fy - fz)};
}

// The squared distance near colour `c` as a quadratic form of the channel
// differences: the plain one plus `labWeight` times JᵀJ, J the Lab change
// per channel unit there (never below the plain distance): the three
// squares' coefficients, then twice those of rg, rb and gb.
std::array<double, 6> metricAt(const double *c, double labWeight) {
  // Central differences, a channel unit each way (within 0 to 255).
  double low[3], high[3], at[3], lowLinear[3], highLinear[3];
  for (size_t k = 0; k < 3; ++k) {
    low[k] = std::max(0.0, c[k] - 1), high[k] = std::min(255.0, c[k] + 1);
    at[k] = linearOf(c[k]), lowLinear[k] = linearOf(low[k]), highLinear[k] = linearOf(high[k]);
  }
  std::array<double, 3> change[3];
  for (size_t k = 0; k < 3; ++k) {
    double a[3] = {at[0], at[1], at[2]}, b[3] = {at[0], at[1], at[2]};
    a[k] = lowLinear[k], b[k] = highLinear[k];
    const std::array<double, 3> from = labOfLinear(a[0], a[1], a[2]), to = labOfLinear(b[0], b[1], b[2]);
    for (size_t j = 0; j < 3; ++j) change[k][j] = (to[j] - from[j]) / (high[k] - low[k]);
  }
  const auto form = [&](size_t k, size_t l) {
    double dot = 0;
    for (size_t j = 0; j < 3; ++j) dot += change[k][j] * change[l][j];
    return (k == l ? WEIGHT[k] : 0) + labWeight * dot;
  };
  return {form(0, 0), form(1, 1), form(2, 2), 2 * form(0, 1), 2 * form(0, 2), 2 * form(1, 2)};
}

double metricDistance(const double *q, const double *a, const double *b) {
  const double dr = a[0] - b[0], dg = a[1] - b[1], db = a[2] - b[2];
  return q[0] * dr * dr + q[1] * dg * dg + q[2] * db * db + q[3] * dr * dg + q[4] * dr * db + q[5] * dg * db;
}

uint8_t toChannel(double v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

// The metric of each 5-5-5 cell (taken at its centre, as PaletteMap takes
// it), worked out the first time a colour of the cell asks.
class MetricTable {
 public:
  explicit MetricTable(double labWeight) : labWeight_(labWeight), metric_(BINS * 6), ready_(BINS, false) {}
  const double *at(const double *c) {
    const size_t cell = binOf(toChannel(c[0]), toChannel(c[1]), toChannel(c[2]));
    double *q = metric_.data() + cell * 6;
    if (!ready_[cell]) {
      const double centre[3] = {static_cast<double>(cell >> 10 & 31) * 8 + 3.5,
                                static_cast<double>(cell >> 5 & 31) * 8 + 3.5,
                                static_cast<double>(cell & 31) * 8 + 3.5};
      const std::array<double, 6> m = metricAt(centre, labWeight_);
      std::copy(m.begin(), m.end(), q);
      ready_[cell] = true;
    }
    return q;
  }

 private:
  double labWeight_;
  std::vector<double> metric_;
  std::vector<bool> ready_;
};

// The same in PaletteMap's integer units. JᵀJ's terms add up to at most
// 3.6 over the cells' centres, so the coefficients to about 16 * (3 + 1.75 *
// 3.6), and no distance (each difference at most 255) nears 2^31.
int32_t scaledDistance(const int32_t *q, int32_t dr, int32_t dg, int32_t db) {
  return q[0] * dr * dr + q[1] * dg * dg + q[2] * db * db + q[3] * dr * dg + q[4] * dr * db + q[5] * dg * db;
}

struct Box {
  size_t begin, end;  // range of points
  double error;       // weighted squared deviation from the mean
  int axis;           // channel of largest weighted variance
};

Box describe(const std::vector<Point> &points, size_t begin, size_t end) {
  double mean[3] = {0, 0, 0}, square[3] = {0, 0, 0};
  double total = 0;
  for (size_t i = begin; i < end; ++i) {
    const double w = points[i].weight;
    total += w;
    for (int k = 0; k < 3; ++k) {
      mean[k] += w * points[i].c[k];
      square[k] += w * points[i].c[k] * points[i].c[k];
    }
  }
  Box box{begin, end, 0, 0};
  double best = -1;
  for (int k = 0; k < 3; ++k) {
    const double variance = WEIGHT[k] * (total > 0 ? square[k] - mean[k] * mean[k] / total : 0);
    box.error += variance;
    if (variance > best) best = variance, box.axis = k;
  }
  if (end - begin < 2) box.error = 0;
  return box;
}

// Median cut: split the box with the largest error across its widest
// channel, until there are `count` boxes; their means.
std::vector<std::array<double, 3>> medianCut(std::vector<Point> &points, size_t count) {
  std::vector<Box> boxes{describe(points, 0, points.size())};
  while (boxes.size() < count) {
    auto worst = std::max_element(boxes.begin(), boxes.end(),
                                  [](const Box &a, const Box &b) { return a.error < b.error; });
    if (worst->error <= 0) break;
    const Box box = *worst;
    const size_t axis = static_cast<size_t>(box.axis);
    const auto first = points.begin() + static_cast<ptrdiff_t>(box.begin);
    const auto last = points.begin() + static_cast<ptrdiff_t>(box.end);
    // At the weighted mean, in one pass; k-means refines the rest.
    double total = 0, sum = 0;
    for (size_t i = box.begin; i < box.end; ++i) {
      total += points[i].weight;
      sum += points[i].weight * points[i].c[axis];
    }
    const double mean = sum / total;
    size_t cut = static_cast<size_t>(std::partition(first, last, [&](const Point &p) { return p.c[axis] < mean; }) -
                                     points.begin());
    if (cut == box.begin) ++cut;
    if (cut == box.end) --cut;
    *worst = describe(points, box.begin, cut);
    boxes.push_back(describe(points, cut, box.end));
  }
  std::vector<std::array<double, 3>> centres;
  for (const Box &box : boxes) {
    std::array<double, 3> sum{0, 0, 0};
    double total = 0;
    for (size_t i = box.begin; i < box.end; ++i) {
      total += points[i].weight;
      for (size_t k = 0; k < 3; ++k) sum[k] += points[i].weight * points[i].c[k];
    }
    for (size_t k = 0; k < 3; ++k) sum[k] /= total;
    centres.push_back(sum);
  }
  return centres;
}

// Position along the grey axis, scaled so that the squared difference of
// two colours' keys is never more than their distance: a search may stop
// once the keys alone are farther apart than the best found.
double keyOf(const double *c) {
  static const double norm = std::sqrt(WEIGHT[0] + WEIGHT[1] + WEIGHT[2]);
  return (WEIGHT[0] * c[0] + WEIGHT[1] * c[1] + WEIGHT[2] * c[2]) / norm;
}

// Few colours (a drawing, a chart): starting from every colour as its own
// cluster, merges the two whose union adds the least squared error (Ward's
// rule), until `count` are left; their means.
std::vector<std::array<double, 3>> mergeClosest(const std::vector<Point> &points, size_t count) {
  struct Cluster {
    std::array<double, 3> mean;
    double weight;
  };
  std::vector<Cluster> clusters;
  for (const Point &p : points) clusters.push_back(Cluster{{p.c[0], p.c[1], p.c[2]}, p.weight});
  const auto cost = [](const Cluster &a, const Cluster &b) {
    return a.weight * b.weight / (a.weight + b.weight) * distance(a.mean.data(), b.mean.data());
  };
  while (clusters.size() > count) {
    size_t bestA = 0, bestB = 1;
    double best = std::numeric_limits<double>::max();
    for (size_t a = 0; a < clusters.size(); ++a)
      for (size_t b = a + 1; b < clusters.size(); ++b) {
        const double c = cost(clusters[a], clusters[b]);
        if (c < best) best = c, bestA = a, bestB = b;
      }
    Cluster &into = clusters[bestA];
    const Cluster &from = clusters[bestB];
    const double total = into.weight + from.weight;
    for (size_t k = 0; k < 3; ++k) into.mean[k] = (into.mean[k] * into.weight + from.mean[k] * from.weight) / total;
    into.weight = total;
    clusters.erase(clusters.begin() + static_cast<ptrdiff_t>(bestB));
  }
  std::vector<std::array<double, 3>> centres;
  for (const Cluster &c : clusters) centres.push_back(c.mean);
  return centres;
}

// The nearest centre to each point, searched outward from the point's place
// among the centres sorted by key.
class NearestCentre {
 public:
  explicit NearestCentre(const std::vector<std::array<double, 3>> &centres) : centres_(centres) {
    order_.resize(centres.size());
    std::iota(order_.begin(), order_.end(), size_t{0});
    std::vector<double> key(centres.size());
    for (size_t i = 0; i < centres.size(); ++i) key[i] = keyOf(centres[i].data());
    std::sort(order_.begin(), order_.end(), [&](size_t a, size_t b) { return key[a] < key[b]; });
    keys_.reserve(order_.size());
    for (size_t i : order_) keys_.push_back(key[i]);
  }

  // `hint` (a centre index, or any larger value for none) starts the search
  // with a distance that is usually close to the best.
  // Under metric `q` (see metricAt), which is never below `distance`.
  size_t find(const double *c, const double *q, double &bestDistance, size_t hint = SIZE_MAX) const {
    const double k = keyOf(c);
    size_t up = static_cast<size_t>(std::lower_bound(keys_.begin(), keys_.end(), k) - keys_.begin());
    size_t down = up;  // candidates below are [0, down)
    size_t best = hint < centres_.size() ? hint : order_[std::min(up, order_.size() - 1)];
    bestDistance = metricDistance(q, c, centres_[best].data());
    bool goUp = true, goDown = true;
    while (goUp || goDown) {
      if (goUp) {
        if (up >= order_.size() || (keys_[up] - k) * (keys_[up] - k) >= bestDistance) {
          goUp = false;
        } else {
          const double d = metricDistance(q, c, centres_[order_[up]].data());
          if (d < bestDistance) bestDistance = d, best = order_[up];
          ++up;
        }
      }
      if (goDown) {
        if (down == 0 || (keys_[down - 1] - k) * (keys_[down - 1] - k) >= bestDistance) {
          goDown = false;
        } else {
          --down;
          const double d = metricDistance(q, c, centres_[order_[down]].data());
          if (d < bestDistance) bestDistance = d, best = order_[down];
        }
      }
    }
    return best;
  }

 private:
  const std::vector<std::array<double, 3>> &centres_;
  std::vector<size_t> order_;
  std::vector<double> keys_;
};

// Moves each centre to where it serves the points nearest to it best, each
// under its cell's metric (the point where the sum of their weighted
// distances is least: the solution of sum(w Q) c = sum(w Q p)), for at most
// `rounds` rounds or until the centres settle. A centre left with no point
// takes the point that is farthest from its own centre (weighted by its
// count), so that every entry of the palette serves some pixels.
void kMeans(const std::vector<Point> &points, std::vector<std::array<double, 3>> &centres, MetricTable &metrics,
            int rounds) {
  std::vector<double> errors(points.size());
  std::vector<size_t> assigned(points.size(), SIZE_MAX);
  std::vector<const double *> metric(points.size());
  for (size_t p = 0; p < points.size(); ++p) metric[p] = metrics.at(points[p].c);
  std::vector<std::vector<std::pair<double, size_t>>> others(centres.size());
  std::vector<double> beyond(centres.size());
  std::vector<std::pair<double, size_t>> all;
  for (int round = 0; round < rounds; ++round) {
    std::vector<std::array<double, 6>> form(centres.size(), {0, 0, 0, 0, 0, 0});  // sum(w Q)
    std::vector<std::array<double, 3>> sum(centres.size(), {0, 0, 0});            // sum(w Q p)
    std::vector<double> weight(centres.size(), 0);
    const NearestCentre nearest(centres);
    // A centre farther from a colour's centre than twice the colour's
    // distance to it (under the colour's metric, never below the plain one)
    // is farther from the colour than its own (triangle inequality): only
    // the nearer ones are tried, from each centre's NEIGHBOURS nearest
    // (plain distance, not squared; `beyond` is the next one's), and a
    // full search is made when the neighbours do not reach far enough.
    for (size_t i = 0; i < centres.size(); ++i) {
      all.clear();
      for (size_t j = 0; j < centres.size(); ++j)
        if (j != i) all.emplace_back(distance(centres[i].data(), centres[j].data()), j);
      beyond[i] = std::numeric_limits<double>::max();
      if (all.size() > NEIGHBOURS) {
        std::nth_element(all.begin(), all.begin() + NEIGHBOURS, all.end());
        beyond[i] = std::sqrt(all[NEIGHBOURS].first);
        all.resize(NEIGHBOURS);
      }
      std::sort(all.begin(), all.end());
      for (auto &a : all) a.first = std::sqrt(a.first);
      others[i] = all;
    }
    for (size_t p = 0; p < points.size(); ++p) {
      const double *c = points[p].c, *q = metric[p];
      double d = 0;
      size_t best = assigned[p];
      if (best < centres.size()) {
        d = metricDistance(q, c, centres[best].data());
        const size_t own = best;
        const double reach = 2 * std::sqrt(d);
        bool reached = false;
        for (const auto &[away, j] : others[own]) {
          if (away > reach) {
            reached = true;
            break;
          }
          const double e = metricDistance(q, c, centres[j].data());
          if (e < d) d = e, best = j;
        }
        if (!reached && beyond[own] <= reach) best = nearest.find(c, q, d, own);
      } else {
        best = nearest.find(c, q, d);
      }
      assigned[p] = best;
      const double w = points[p].weight;
      errors[p] = d * w;
      weight[best] += w;
      for (size_t k = 0; k < 6; ++k) form[best][k] += w * q[k];
      sum[best][0] += w * (q[0] * c[0] + q[3] / 2 * c[1] + q[4] / 2 * c[2]);
      sum[best][1] += w * (q[3] / 2 * c[0] + q[1] * c[1] + q[5] / 2 * c[2]);
      sum[best][2] += w * (q[4] / 2 * c[0] + q[5] / 2 * c[1] + q[2] * c[2]);
    }
    double moved = 0;
    std::vector<size_t> empty;
    for (size_t i = 0; i < centres.size(); ++i) {
      if (weight[i] == 0) {
        empty.push_back(i);
        continue;
      }
      // Cramer's rule on the symmetric 3 x 3 system.
      const double a = form[i][0], b = form[i][1], c = form[i][2], ab = form[i][3] / 2, ac = form[i][4] / 2,
                   bc = form[i][5] / 2;
      const double m00 = b * c - bc * bc, m01 = ac * bc - ab * c, m02 = ab * bc - ac * b;
      const double det = a * m00 + ab * m01 + ac * m02;
      const double *y = sum[i].data();
      std::array<double, 3> next = {
          (y[0] * m00 + y[1] * m01 + y[2] * m02) / det,
          (y[0] * m01 + y[1] * (a * c - ac * ac) + y[2] * (ab * ac - a * bc)) / det,
          (y[0] * m02 + y[1] * (ab * ac - a * bc) + y[2] * (a * b - ab * ab)) / det};
      for (size_t k = 0; k < 3; ++k) next[k] = std::clamp(next[k], 0.0, 255.0);
      double m = 0;
      for (size_t k = 0; k < 3; ++k) m += (next[k] - centres[i][k]) * (next[k] - centres[i][k]);
      moved = std::max(moved, m);
      centres[i] = next;
    }
    if (!empty.empty()) {
      std::vector<size_t> worst(points.size());
      std::iota(worst.begin(), worst.end(), size_t{0});
      const size_t take = std::min(empty.size(), worst.size());
      std::partial_sort(worst.begin(), worst.begin() + static_cast<ptrdiff_t>(take), worst.end(),
                        [&](size_t a, size_t b) { return errors[a] > errors[b]; });
      for (size_t i = 0; i < take; ++i)
        for (size_t k = 0; k < 3; ++k) centres[empty[i]][k] = points[worst[i]].c[k];
      moved = SETTLED + 1;
    }
    if (moved <= SETTLED) break;
  }
}


}  // namespace

ColourSurvey::ColourSurvey() : exactKey_(EXACT_SLOTS, 0), exactCounts_(EXACT_SLOTS, 0) {}

void ColourSurvey::addToHistogram(uint32_t r, uint32_t g, uint32_t b, uint32_t n) {
  const size_t bin = histogramBinOf(r, g, b);
  count_[bin] += n;
  sum_[3 * bin] += uint64_t{r} * n;
  sum_[3 * bin + 1] += uint64_t{g} * n;
  sum_[3 * bin + 2] += uint64_t{b} * n;
}

// Too many colours to keep exactly: the histogram takes over, starting
// from the colours counted so far.
void ColourSurvey::startHistogram() {
  exactOverflow_ = true;
  count_.assign(HISTOGRAM_BINS, 0);
  sum_.assign(HISTOGRAM_BINS * 3, 0);
  for (size_t slot = 0; slot < EXACT_SLOTS; ++slot) {
    if (exactKey_[slot] == 0) continue;
    const uint32_t key = exactKey_[slot] - 1;
    addToHistogram(key >> 16, key >> 8 & 0xFF, key & 0xFF, exactCounts_[slot]);
  }
}

bool ColourSurvey::addExact(uint32_t key) {
  for (size_t slot = slotOf(key);; slot = (slot + 1) & (EXACT_SLOTS - 1)) {
    if (exactKey_[slot] == key) return ++exactCounts_[slot], true;
    if (exactKey_[slot] != 0) continue;
    if (exactSize_ == EXACT_LIMIT) return false;
    exactKey_[slot] = key;
    exactCounts_[slot] = 1;
    ++exactSize_;
    return true;
  }
}

// A pixel at a time: looking for runs of equal pixels costs more, in
// mispredicted branches, than it saves in lookups.
void ColourSurvey::addRow(const uint8_t *rgb, size_t width) {
  for (size_t x = 0; x < width; ++x) {
    const uint8_t r = rgb[3 * x], g = rgb[3 * x + 1], b = rgb[3 * x + 2];
    if (!exactOverflow_) {
      if (addExact((uint32_t{r} << 16 | uint32_t{g} << 8 | b) + 1u)) continue;
      startHistogram();
    }
    addToHistogram(r, g, b, 1);
  }
}

std::vector<Rgb> ColourSurvey::colours() const {
  std::vector<Rgb> result;
  if (overflow()) return result;
  for (uint32_t key : exactKey_)
    if (key != 0)
      result.push_back(Rgb{static_cast<uint8_t>((key - 1) >> 16), static_cast<uint8_t>((key - 1) >> 8),
                           static_cast<uint8_t>(key - 1)});
  std::sort(result.begin(), result.end(), lighter);
  return result;
}

std::vector<Rgb> ColourSurvey::palette(size_t maxColours) const {
  if (!overflow() && exactSize_ <= maxColours) return colours();
  std::vector<Point> points;
  if (!exactOverflow_) {
    for (size_t slot = 0; slot < EXACT_SLOTS; ++slot) {
      const uint32_t key = exactKey_[slot] - 1;
      if (exactKey_[slot] != 0)
        points.push_back(Point{{static_cast<double>(key >> 16), static_cast<double>(key >> 8 & 0xFF),
                                static_cast<double>(key & 0xFF)},
                               static_cast<double>(exactCounts_[slot])});
    }
  } else {
    for (size_t bin = 0; bin < HISTOGRAM_BINS; ++bin) {
      if (count_[bin] == 0) continue;
      const double n = count_[bin];
      points.push_back(Point{{static_cast<double>(sum_[3 * bin]) / n, static_cast<double>(sum_[3 * bin + 1]) / n,
                              static_cast<double>(sum_[3 * bin + 2]) / n},
                             n});
    }
  }
  if (points.empty()) return {Rgb{255, 255, 255}};

  MetricTable metrics(labWeightFor(maxColours));
  std::vector<std::array<double, 3>> centres;
  if (points.size() <= WARD_LIMIT) {
    centres = mergeClosest(points, maxColours);
  } else if (maxColours < MERGE_FROM) {
    centres = medianCut(points, MERGE_FROM);
    kMeans(points, centres, metrics, MERGE_ROUNDS);
    std::vector<Point> clusters(centres.size(), Point{{0, 0, 0}, 0});
    for (size_t i = 0; i < centres.size(); ++i)
      for (size_t k = 0; k < 3; ++k) clusters[i].c[k] = centres[i][k];
    const NearestCentre nearest(centres);
    for (const Point &p : points) {
      double d = 0;
      clusters[nearest.find(p.c, metrics.at(p.c), d)].weight += p.weight;
    }
    clusters.erase(std::remove_if(clusters.begin(), clusters.end(), [](const Point &c) { return c.weight == 0; }),
                   clusters.end());
    centres = mergeClosest(clusters, maxColours);
  } else {
    centres = medianCut(points, maxColours);
  }
  kMeans(points, centres, metrics, maxColours <= FEW_ENTRIES ? FEW_ENTRY_ROUNDS : MAX_ROUNDS);

  // Entries that round to one colour are merged; the freed places go to the
  // colours worst served, while the image has colours to give.
  std::vector<Rgb> palette;
  for (const auto &c : centres) palette.push_back(Rgb{toChannel(c[0]), toChannel(c[1]), toChannel(c[2])});
  std::sort(palette.begin(), palette.end(), lighter);
  palette.erase(std::unique(palette.begin(), palette.end()), palette.end());
  if (palette.size() < maxColours && points.size() > palette.size()) {
    const NearestCentre nearest(centres);
    std::vector<std::pair<double, Rgb>> worst;
    for (const Point &p : points) {
      double d = 0;
      nearest.find(p.c, metrics.at(p.c), d);
      worst.emplace_back(d * p.weight, Rgb{toChannel(p.c[0]), toChannel(p.c[1]), toChannel(p.c[2])});
    }
    std::sort(worst.begin(), worst.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    for (const auto &w : worst) {
      if (palette.size() >= maxColours) break;
      if (std::find(palette.begin(), palette.end(), w.second) == palette.end()) palette.push_back(w.second);
    }
    std::sort(palette.begin(), palette.end(), lighter);
  }
  return palette;
}

PaletteMap::PaletteMap(std::vector<Rgb> palette, bool exact)
    : palette_(std::move(palette)), cellStart_(CELLS, 0), cellLength_(CELLS, 0) {
  if (!exact) return;
  // The first entry of each colour, as the search finds it: entries are
  // tried in palette order and only a nearer one replaces the best.
  exactKey_.assign(EXACT_TABLE, 0);
  exactIndex_.assign(EXACT_TABLE, 0);
  for (size_t i = 0; i < palette_.size() && i < 256; ++i) {
    const Rgb &c = palette_[i];
    const uint32_t key = (uint32_t{c.r} << 16 | uint32_t{c.g} << 8 | c.b) + 1u;
    size_t slot = exactSlot(key);
    while (exactKey_[slot] != 0 && exactKey_[slot] != key) slot = (slot + 1) & (EXACT_TABLE - 1);
    if (exactKey_[slot] == key) continue;
    exactKey_[slot] = key;
    exactIndex_[slot] = static_cast<uint8_t>(i);
  }
}

// A cell's metric is taken at the centre of its coarse cell (5-5-5), whose
// candidates are those of the whole palette that can be nearest somewhere
// in it under that metric; a cell's (6-6-6) are taken from those.
void PaletteMap::buildCoarse(size_t coarse) {
  if (metric_.empty()) {
    for (const auto channel : {&Rgb::r, &Rgb::g, &Rgb::b})
      for (const Rgb &e : palette_) planes_.push_back(e.*channel);
    metric_.assign(COARSE_CELLS * 6, 0);
    coarseStart_.assign(COARSE_CELLS, 0);
    coarseLength_.assign(COARSE_CELLS, 0);
  }
  const int low[3] = {static_cast<int>(coarse >> 10 & 31) << 3, static_cast<int>(coarse >> 5 & 31) << 3,
                      static_cast<int>(coarse & 31) << 3};
  const double centre[3] = {low[0] + 3.5, low[1] + 3.5, low[2] + 3.5};
  const std::array<double, 6> m = metricAt(centre, labWeightFor(palette_.size()));
  int32_t *q = metric_.data() + coarse * 6;
  for (size_t k = 0; k < 6; ++k) q[k] = static_cast<int32_t>(std::lround(m[k] * METRIC_SCALE));
  coarseStart_[coarse] = static_cast<uint32_t>(coarseCandidates_.size()) + 1;
  filter(q, low, 7, nullptr, std::min<size_t>(palette_.size(), 256), coarseCandidates_);
  coarseLength_[coarse] = static_cast<uint16_t>(coarseCandidates_.size() + 1 - coarseStart_[coarse]);
}

void PaletteMap::buildCell(size_t cell) {
  const size_t coarse = (cell >> 13 & 31) << 10 | (cell >> 7 & 31) << 5 | (cell >> 1 & 31);
  if (metric_.empty() || coarseStart_[coarse] == 0) buildCoarse(coarse);
  const int low[3] = {static_cast<int>(cell >> 12 & 63) << 2, static_cast<int>(cell >> 6 & 63) << 2,
                      static_cast<int>(cell & 63) << 2};
  const auto first = coarseCandidates_.begin() + static_cast<std::ptrdiff_t>(coarseStart_[coarse] - 1);
  const std::vector<uint8_t> from(first, first + coarseLength_[coarse]);
  cellStart_[cell] = static_cast<uint32_t>(candidates_.size()) + 1;
  filter(metric_.data() + coarse * 6, low, 3, from.data(), from.size(), candidates_);
  cellLength_[cell] = static_cast<uint16_t>(candidates_.size() + 1 - cellStart_[cell]);
}

// An entry can be nearest somewhere in the box only if its least distance
// to the box (at least its distance a to the centre less the centre's to
// a corner, c) is at most the greatest distance (at a corner, the metric
// being convex) of the entry that is farthest at worst, f: sqrt(a) <=
// sqrt(f) + c. At offset d from the centre, a corner s is at form(d) +
// 2 d·Qs + form(s), and s and -s have one form(s): the greatest is form(d)
// plus the most of form(s) + |2 d·Qs| over four corners; it is worked out
// only for the entries that can lower f (the greatest is at least form(d)).
void PaletteMap::filter(const int32_t *q, const int *low, int span, const uint8_t *from, size_t count,
                        std::vector<uint8_t> &to) const {
  const auto form = [q](double dr, double dg, double db) {
    return q[0] * dr * dr + q[1] * dg * dg + q[2] * db * db + q[3] * dr * dg + q[4] * dr * db + q[5] * dg * db;
  };
  const double h = span / 2.0;
  const double centre[3] = {low[0] + h, low[1] + h, low[2] + h};
  const double corners[4][3] = {{h, h, h}, {h, h, -h}, {h, -h, h}, {h, -h, -h}};
  double cornerForm[4], corner = 0;
  for (size_t c = 0; c < 4; ++c) {
    cornerForm[c] = form(corners[c][0], corners[c][1], corners[c][2]);
    corner = std::max(corner, cornerForm[c]);
  }
  corner = std::sqrt(corner);
  double atCentre[256];
  const double *red = planes_.data(), *green = red + palette_.size(), *blue = green + palette_.size();
  if (from == nullptr) {  // the whole palette: a loop the compiler vectorises
    for (size_t j = 0; j < count; ++j)
      atCentre[j] = form(centre[0] - red[j], centre[1] - green[j], centre[2] - blue[j]);
  } else {
    for (size_t j = 0; j < count; ++j) {
      const size_t i = from[j];
      atCentre[j] = form(centre[0] - red[i], centre[1] - green[i], centre[2] - blue[i]);
    }
  }
  double least = std::numeric_limits<double>::max();
  for (size_t j = 0; j < count; ++j) least = std::min(least, atCentre[j]);
  double bound = (std::sqrt(least) + corner) * (std::sqrt(least) + corner);
  for (size_t j = 0; j < count; ++j) {
    if (atCentre[j] >= bound) continue;
    const size_t i = from == nullptr ? j : from[j];
    const double dr = centre[0] - red[i], dg = centre[1] - green[i], db = centre[2] - blue[i];
    // 2Qd, q[3..5] being already twice the terms off the diagonal.
    const double gr = 2 * q[0] * dr + q[3] * dg + q[4] * db, gg = q[3] * dr + 2 * q[1] * dg + q[5] * db,
                 gb = q[4] * dr + q[5] * dg + 2 * q[2] * db;
    double most = 0;
    for (size_t c = 0; c < 4; ++c)
      most = std::max(most, cornerForm[c] + std::abs(gr * corners[c][0] + gg * corners[c][1] + gb * corners[c][2]));
    bound = std::min(bound, atCentre[j] + most);
  }
  const double keep = (std::sqrt(bound) + corner) * (std::sqrt(bound) + corner) * (1 + 1e-12);
  for (size_t j = 0; j < count; ++j)
    if (atCentre[j] <= keep) to.push_back(from == nullptr ? static_cast<uint8_t>(j) : from[j]);
}

uint8_t PaletteMap::nearest(uint8_t r, uint8_t g, uint8_t b) {
  const size_t cell = size_t{r} >> 2 << 12 | size_t{g} >> 2 << 6 | size_t{b} >> 2;
  if (cellStart_[cell] == 0) buildCell(cell);
  const uint8_t *candidate = candidates_.data() + cellStart_[cell] - 1;
  const int32_t *q = metric_.data() + binOf(r, g, b) * 6;
  const size_t count = cellLength_[cell];
  uint8_t best = candidate[0];
  int32_t bestDistance = std::numeric_limits<int32_t>::max();
  for (size_t i = 0; i < count; ++i) {
    const Rgb &p = palette_[candidate[i]];
    const int32_t d = scaledDistance(q, r - p.r, g - p.g, b - p.b);
    if (d < bestDistance) bestDistance = d, best = candidate[i];
  }
  return best;
}

RowMapper::RowMapper(PaletteMap &map, size_t width, bool dither)
    : map_(map), width_(width), dither_(dither) {
  if (dither_) {
    current_.assign((width + 2) * 3, 0);
    next_.assign((width + 2) * 3, 0);
    plain_.assign(width + 2, 0);
    above_.assign(width + 2, 0);
  }
}

void RowMapper::mapRow(const uint8_t *rgb, uint8_t *indices) {
  if (!dither_) {
    for (size_t x = 0; x < width_; ++x) indices[x] = map_.index(rgb[3 * x], rgb[3 * x + 1], rgb[3 * x + 2]);
    return;
  }
  const std::vector<Rgb> &palette = map_.palette();
  // The nearest entries without dithering: dithering serves where they
  // stay the same across neighbours (bands), much less at edges and in
  // texture, where the image hides the steps itself.
  for (size_t x = 0; x < width_; ++x) plain_[x + 1] = map_.index(rgb[3 * x], rgb[3 * x + 1], rgb[3 * x + 2]);
  plain_[0] = plain_[1];
  plain_[width_ + 1] = plain_[width_];
  if (firstRow_) std::copy(plain_.begin(), plain_.end(), above_.begin()), firstRow_ = false;
  std::fill(next_.begin(), next_.end(), 0);
  const int32_t limit = DITHER_LIMIT * 16;
  for (size_t step = 0; step < width_; ++step) {
    const size_t x = leftToRight_ ? step : width_ - 1 - step;
    const ptrdiff_t ahead = leftToRight_ ? 3 : -3;
    const size_t at = (x + 1) * 3;  // index into the error rows
    const uint8_t plain = plain_[x + 1];
    const bool flat = plain_[x] == plain && plain_[x + 2] == plain && above_[x + 1] == plain;
    const int32_t level = flat ? 2 : 1;  // halves
    const int original[3] = {rgb[3 * x], rgb[3 * x + 1], rgb[3 * x + 2]};
    int wanted[3];
    for (int k = 0; k < 3; ++k) {
      const int32_t e = std::clamp(current_[at + static_cast<size_t>(k)], -limit, limit);
      wanted[k] = std::clamp(original[k] + (level * e + 16) / 32, 0, 255);
    }
    uint8_t index = map_.index(static_cast<uint8_t>(wanted[0]), static_cast<uint8_t>(wanted[1]),
                               static_cast<uint8_t>(wanted[2]));
    if (index != plain) {
      const Rgb &d = palette[index], &p = palette[plain];
      const int32_t dd = colourDistance(original[0], original[1], original[2], d.r, d.g, d.b);
      const int32_t pd = colourDistance(original[0], original[1], original[2], p.r, p.g, p.b);
      // Smooth (a gradient): a band to break up, so entries a little
      // farther are taken; in texture only near ones.
      int change = 0;
      for (size_t k = 0; k < 3; ++k) {
        if (x > 0) change += std::abs(original[k] - rgb[3 * x - 3 + k]);
        if (x + 1 < width_) change += std::abs(original[k] - rgb[3 * x + 3 + k]);
      }
      const int32_t times = !flat ? 3 : change <= SMOOTH ? 8 : 6;  // halves
      if (2 * dd > times * pd + 2 * DITHER_SLACK) index = plain;
    }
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
  std::swap(plain_, above_);
  leftToRight_ = !leftToRight_;
}

}  // namespace host
