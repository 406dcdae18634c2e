// The driver: strips top to bottom, every command that reaches a strip
// drawn into it through geom's regions, shapes and transfer modes.
#include "host/render/render.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

#include "host/render/quicktime_draw.h"
#include "host/render/text_draw.h"
#include "host/render/raster/canvas.h"
#include "host/render/raster/paint.h"
#include "host/render/raster/region.h"
#include "host/render/raster/shapes.h"

namespace host::render {

namespace r = raster;

namespace {

// Device rows per strip: about 4 MiB of RGB, at least one row.
constexpr uint64_t STRIP_BYTES = uint64_t{4} << 20;

int32_t clampCoord(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, -r::kCoordLimit, r::kCoordLimit));
}

r::Color colour(Rgb c) { return r::Color{static_cast<uint16_t>(c.r * 257u), static_cast<uint16_t>(c.g * 257u),
                                         static_cast<uint16_t>(c.b * 257u)}; }

// Picture coordinates to device pixels.
struct Mapping {
  int32_t left = 0, top = 0, scale = 1;
  int32_t x(int64_t v) const { return clampCoord((v - left) * scale); }
  int32_t y(int64_t v) const { return clampCoord((v - top) * scale); }
  r::Rect rect(const Rect &a) const { return r::Rect{y(a.top), x(a.left), y(a.bottom), x(a.right)}; }
  // The (dx, dy) that RegionRecord::toDevice adds after scaling, for a
  // record given under origin (ox, oy).
  int32_t dx(int32_t ox) const { return clampCoord(-(int64_t{ox} + left) * scale); }
  int32_t dy(int32_t oy) const { return clampCoord(-(int64_t{oy} + top) * scale); }
};

// A pixel map's rows, scaled from its source rectangle to its
// destination on the device as CopyBits scales (nearest pixel). Only the
// columns from `visibleLeft` to `visibleRight` are made: a destination far
// wider than what is drawn costs no more than what is drawn.
class ScaledRows : public r::SourceRows {
 public:
  using Fetch = const Rgb *(*)(void *context, int32_t row);
  ScaledRows(const r::Rect &dst, int32_t visibleLeft, int32_t visibleRight, int32_t srcTop, int32_t srcLeft,
             int32_t srcHeight, int32_t srcWidth, int32_t rows, int32_t columns, Fetch fetch, void *context)
      : SourceRows(dst.top, dst.bottom, std::max(dst.left, visibleLeft),
                   std::max(std::max(dst.left, visibleLeft), std::min(dst.right, visibleRight))),
        srcTop_(srcTop), srcLeft_(srcLeft), srcHeight_(srcHeight), srcWidth_(srcWidth), rows_(rows),
        columns_(columns), skipped_(int64_t{left()} - dst.left), dstWidth_(int64_t{dst.right} - dst.left),
        fetch_(fetch), context_(context), out_(3 * static_cast<size_t>(right() - left())) {
    const int64_t width = int64_t{right()} - left();
    columnOf_.resize(static_cast<size_t>(width));
    for (int64_t i = 0; i < width; ++i)
      columnOf_[static_cast<size_t>(i)] = static_cast<int32_t>(srcLeft_ + (i + skipped_) * srcWidth_ / dstWidth_);
  }
  const uint8_t *row(int32_t y) const override {
    if (y == last_) return out_.data();
    last_ = y;
    const int64_t height = int64_t{bottom()} - top();
    const int64_t sy = srcTop_ + (int64_t{y} - top()) * srcHeight_ / height;
    if (sy < 0 || sy >= rows_) {
      std::fill(out_.begin(), out_.end(), 0xFF);
      return out_.data();
    }
    const Rgb *source = fetch_(context_, static_cast<int32_t>(sy));
    static_assert(sizeof(Rgb) == 3, "Rgb is three bytes");
    if (srcWidth_ == dstWidth_ && srcLeft_ >= 0 && int64_t{srcLeft_} + srcWidth_ <= columns_) {
      std::memcpy(out_.data(), source + srcLeft_ + skipped_, out_.size());  // unscaled: the columns as they are
      return out_.data();
    }
    for (size_t i = 0; i < columnOf_.size(); ++i) {
      const int32_t sx = columnOf_[i];
      const Rgb c = sx >= 0 && sx < columns_ ? source[sx] : Rgb{255, 255, 255};
      out_[3 * i] = c.r;
      out_[3 * i + 1] = c.g;
      out_[3 * i + 2] = c.b;
    }
    return out_.data();
  }

 private:
  int32_t srcTop_, srcLeft_, srcHeight_, srcWidth_, rows_, columns_;
  int64_t skipped_, dstWidth_;  // destination columns left of the first one made; all of them
  Fetch fetch_;
  void *context_;
  std::vector<int32_t> columnOf_;
  mutable std::vector<uint8_t> out_;
  mutable int32_t last_ = INT32_MIN;
};

class Driver {
 public:
  Driver(const uint8_t *data, size_t size, const DisplayList &list, const RenderOptions &options)
      : data_(data), size_(size), list_(list), options_(options) {
    map_.left = list.space.left;
    map_.top = list.space.top;
    map_.scale = options.scale;
    for (const Tile &tile : list.tiles) {
      std::vector<uint8_t> rgb;
      rgb.reserve(tile.pixels.size() * 3);
      for (const Rgb &c : tile.pixels) rgb.insert(rgb.end(), {c.r, c.g, c.b});
      tiles_.push_back(r::Pattern::pixels(tile.width, tile.height, std::move(rgb)));
    }
    if (!list.texts.empty())
      text_ = std::make_unique<TextPainter>(data, size, list, map_.left, map_.top, map_.scale,
                                            options.antiAlias && options.scale > 1);
  }

  // False when the work budget is spent.
  bool strip(const r::Strip &strip) {
    band_ = r::Band{strip.top, strip.bottom};
    clipState_ = UINT32_MAX;
    cachedRegion_ = SIZE_MAX;
    for (const Command &c : list_.commands) {
      const r::Rect bounds = map_.rect(c.bounds);
      if (bounds.bottom <= strip.top || bounds.top >= strip.bottom) continue;
      draw(strip, c);
      if (work_ > budget_) return false;
    }
    return true;
  }
  uint64_t budget_ = UINT64_MAX;

  std::vector<std::string> notes;

 private:
  const r::Region &clip(uint32_t index) {
    if (index == clipState_) return clip_;
    clipState_ = index;
    const PortState &s = list_.states[index];
    clip_ = r::Region::fromRect(map_.rect(s.clipRect), band_);
    if (s.clipAt != 0) {
      r::RegionRecord record;
      if (r::RegionRecord::parse(data_ + s.clipAt, size_ - s.clipAt, record) == r::RegionError::none)
        clip_ = record.toDevice(map_.scale, map_.dx(s.clipDx), map_.dy(s.clipDy), band_);
      else
        badRegion_ = true;
    }
    return clip_;
  }

  r::Pattern pattern(const Pattern &p) const {
    if (p.tile >= 0 && static_cast<size_t>(p.tile) < tiles_.size()) return tiles_[static_cast<size_t>(p.tile)];
    return r::Pattern::bits(p.bits.data());
  }

  r::PaintColors colours(const PortState &s) const {
    return r::PaintColors{colour(s.fore), colour(s.back), colour(s.opColor), colour(s.hilite)};
  }

  static bool patternMode(uint32_t mode, r::Mode &out) {
    const auto m = static_cast<int32_t>(mode & ~64u);
    if (!r::isMode(m)) return false;  // PostScript-only modes and unknowns: drawn by no screen
    out = static_cast<r::Mode>(m);
    return true;
  }

  std::vector<r::Point> polygon(const Command &c) {
    std::vector<r::Point> points;
    Cursor in(data_, size_, c.dataAt);
    const uint32_t length = in.u16();
    in.skip(8);
    const uint32_t n = length >= 10 ? (length - 10) / 4 : 0;
    work_ += 8 * uint64_t{n};
    points.reserve(n);
    for (uint32_t i = 0; i < n && !in.isShort(); ++i) {
      const int32_t v = in.s16(), h = in.s16();
      points.push_back(r::Point{map_.x(int64_t{h} - c.dx), map_.y(int64_t{v} - c.dy)});
    }
    return points;
  }

  // The shape's region in the strip's band; frames with the pen.
  r::Region shape(const Command &c, const PortState &s) {
    const r::PenSize pen{clampCoord(int64_t{s.penWidth} * map_.scale), clampCoord(int64_t{s.penHeight} * map_.scale)};
    const bool frame = c.verb == Verb::Frame;
    const r::Rect rect = map_.rect(c.rect);
    const int32_t ow = clampCoord(int64_t{c.ovalWidth} * map_.scale), oh = clampCoord(int64_t{c.ovalHeight} * map_.scale);
    switch (c.shape) {
      case Shape::Line:
        return r::lineShape({map_.x(c.rect.left), map_.y(c.rect.top)}, {map_.x(c.rect.right), map_.y(c.rect.bottom)},
                            pen, band_);
      case Shape::Rect: return frame ? r::frameRect(rect, pen, band_) : r::rectShape(rect, band_);
      case Shape::Oval: return frame ? r::frameOval(rect, pen, band_) : r::ovalShape(rect, band_);
      case Shape::RoundRect:
        return frame ? r::frameRoundRect(rect, ow, oh, pen, band_) : r::roundRectShape(rect, ow, oh, band_);
      case Shape::Arc:
        return frame ? r::frameArc(rect, c.startAngle, c.arcAngle, pen, band_)
                     : r::arcShape(rect, c.startAngle, c.arcAngle, band_);
      case Shape::Polygon: {
        const std::vector<r::Point> points = polygon(c);
        return frame ? r::framePolygon(points, pen, band_) : r::polygonShape(points, band_);
      }
      case Shape::Region: {
        // "Same" regions repeat one record: parsed and placed once a strip.
        const bool cached = c.dataAt == cachedRegion_ && c.dx == cachedDx_ && c.dy == cachedDy_;
        if (!frame && cached) return cachedDevice_;
        r::RegionRecord record;
        work_ += c.dataAt + 2 <= size_ ? (uint64_t{data_[c.dataAt]} << 8 | data_[c.dataAt + 1]) : 0;
        if (r::RegionRecord::parse(data_ + c.dataAt, size_ - c.dataAt, record) != r::RegionError::none) {
          badRegion_ = true;
          return r::Region{};
        }
        if (!frame) {
          cachedRegion_ = c.dataAt;
          cachedDx_ = c.dx;
          cachedDy_ = c.dy;
          cachedDevice_ = record.toDevice(map_.scale, map_.dx(c.dx), map_.dy(c.dy), band_);
          return cachedDevice_;
        }
        const r::Band wide{clampCoord(int64_t{band_.top} - pen.height), clampCoord(int64_t{band_.bottom} + pen.height)};
        return r::frameRegion(record.toDevice(map_.scale, map_.dx(c.dx), map_.dy(c.dy), wide), pen, band_);
      }
      default: return r::Region{};
    }
  }

  // Pixels of a region, and a little for the region itself.
  static uint64_t area(const r::Region &region) {
    uint64_t pixels = 0;
    for (size_t i = 0; i < region.runCount(); ++i) {
      const r::Region::Run run = region.run(i);
      uint64_t width = 0;
      for (const r::Span &span : run.spans) width += static_cast<uint64_t>(span.right - span.left);
      pixels += width * static_cast<uint64_t>(run.bottom - run.top) + 16;
    }
    return pixels;
  }

  void draw(const r::Strip &strip, const Command &c) {
    const PortState &s = list_.states[c.state];
    work_ += 64;
    if (c.shape == Shape::PixelMap) return pixelMap(strip, c, s);
    if (c.shape == Shape::Text) {
      if (text_) work_ += text_->draw(strip, clip(c.state), c.index, colours(s));
      return;
    }
    if (c.shape == Shape::QuickTime) {
      work_ += drawQuickTimePicture(strip, clip(c.state), list_.quickTimes[c.index], map_.left, map_.top, map_.scale,
                                    c.dx, c.dy, colours(s), badRegion_);
      return;
    }
    const r::Region where = r::intersect(shape(c, s), clip(c.state));
    work_ += area(where);
    if (where.empty()) return;
    const r::PaintColors paint = colours(s);
    switch (c.verb) {
      case Verb::Frame:
      case Verb::Paint: {
        r::Mode mode;
        if (!patternMode(s.penMode, mode)) return;
        if (c.hilite) mode = r::Mode::hilite;
        r::fillRegion(strip, where, pattern(s.penPattern), mode, paint, map_.scale);
        return;
      }
      case Verb::Erase:
        r::fillRegion(strip, where, pattern(s.backPattern), c.hilite ? r::Mode::hilite : r::Mode::patCopy, paint,
                      map_.scale);
        return;
      case Verb::Invert:
        if (c.hilite) r::fillRegion(strip, where, r::Pattern::black(), r::Mode::hilite, paint, map_.scale);
        else r::invertRegion(strip, where);
        return;
      case Verb::Fill:
        r::fillRegion(strip, where, pattern(s.fillPattern), c.hilite ? r::Mode::hilite : r::Mode::patCopy, paint,
                      map_.scale);
        return;
    }
  }

  struct MapRows {
    const Driver *driver;
    const PixelMap *map;
    std::vector<uint8_t> scratch;
    std::vector<Rgb> row;
    int32_t at = INT32_MIN;
  };
  static const Rgb *fetchMapRow(void *context, int32_t y) {
    auto *rows = static_cast<MapRows *>(context);
    if (y != rows->at) {
      rows->at = y;
      decodeRow(rows->driver->data_, rows->driver->size_, *rows->map, y, Rgb{0, 0, 0}, Rgb{255, 255, 255},
                rows->scratch, rows->row.data());
    }
    return rows->row.data();
  }

  void pixelMap(const r::Strip &strip, const Command &c, const PortState &s) {
    const PixelMap &map = list_.maps[c.index];
    const r::Rect dst = map_.rect(map.dst);
    if (dst.empty() || map.src.empty()) return;
    r::Region where = r::intersect(r::Region::fromRect(dst, band_), clip(c.state));
    if (map.maskSize != 0) {
      r::RegionRecord record;
      if (r::RegionRecord::parse(data_ + map.maskAt, size_ - map.maskAt, record) == r::RegionError::none)
        where = r::intersect(where, record.toDevice(map_.scale, map_.dx(c.dx), map_.dy(c.dy), band_));
      else
        badRegion_ = true;
    }
    work_ += area(where);
    if (where.empty()) return;
    MapRows rows{this, &map, {}, std::vector<Rgb>(static_cast<size_t>(map.bounds.width())), INT32_MIN};
    const r::Rect drawn = where.bounds();
    const ScaledRows source(dst, drawn.left, drawn.right, map.src.top - map.bounds.top, map.src.left - map.bounds.left,
                            map.src.height(), map.src.width(), map.bounds.height(), map.bounds.width(), fetchMapRow,
                            &rows);
    r::Mode mode = r::Mode::srcCopy;
    const auto m = static_cast<int32_t>(map.mode & ~64u);
    if (r::isMode(m)) mode = static_cast<r::Mode>(m);
    if (mode == r::Mode::srcCopy && plainColours(s)) return copySource(strip, where, source);
    r::drawSource(strip, where, source, mode, colours(s));
  }

  // Black foreground and white background: CopyBits in srcCopy then
  // copies the source as it is.
  static bool plainColours(const PortState &s) {
    return s.fore.r == 0 && s.fore.g == 0 && s.fore.b == 0 && s.back.r == 255 && s.back.g == 255 && s.back.b == 255;
  }
  static void copySource(const r::Strip &strip, const r::Region &where, const r::SourceRows &source) {
    for (size_t i = 0; i < where.runCount(); ++i) {
      const r::Region::Run run = where.run(i);
      const int32_t top = std::max({run.top, source.top(), strip.top});
      const int32_t bottom = std::min({run.bottom, source.bottom(), strip.bottom});
      for (int32_t y = top; y < bottom; ++y) {
        const uint8_t *from = source.row(y);
        for (const r::Span &span : run.spans) {
          // Within the source and the strip's columns.
          const int32_t a = std::max({span.left, source.left(), 0});
          const int32_t b = std::min({span.right, source.right(), strip.width});
          if (a < b)
            std::memcpy(strip.at(a, y), from + 3 * static_cast<size_t>(a - source.left()),
                        3 * static_cast<size_t>(b - a));
        }
      }
    }
  }

 public:
  void finish() {
    if (badRegion_) notes.push_back("damaged regions left undrawn (clip taken as its bounding box)");
    if (text_)
      for (const std::string &note : text_->notes()) notes.push_back(note);
  }

 private:
  const uint8_t *data_;
  size_t size_;
  const DisplayList &list_;
  RenderOptions options_;
  Mapping map_;
  std::vector<r::Pattern> tiles_;
  std::unique_ptr<TextPainter> text_;
  r::Band band_;
  r::Region clip_, cachedDevice_;
  size_t cachedRegion_ = SIZE_MAX;
  int32_t cachedDx_ = 0, cachedDy_ = 0;
  uint64_t work_ = 0;
  uint32_t clipState_ = UINT32_MAX;
  bool badRegion_ = false;
};

}  // namespace

bool outputSize(const DisplayList &list, int32_t scale, int32_t &width, int32_t &height) {
  const int64_t w = int64_t{list.space.width()} * scale, h = int64_t{list.space.height()} * scale;
  if (w <= 0 || h <= 0 || w > r::kCoordLimit || h > r::kCoordLimit) return false;
  width = static_cast<int32_t>(w);
  height = static_cast<int32_t>(h);
  return true;
}

namespace {

// Smoothed edges: the picture drawn at twice the scale, each 2 x 2 block
// of pixels averaged into one.
class HalvingSink : public StripSink {
 public:
  explicit HalvingSink(StripSink &out) : out_(out) {}
  bool begin(int32_t width, int32_t height) override {
    width_ = width / 2;
    return out_.begin(width / 2, height / 2);
  }
  bool rows(const uint8_t *rgb, int32_t count) override {
    const size_t wide = 6 * static_cast<size_t>(width_);
    halved_.clear();
    for (int32_t i = 0; i < count; ++i) {
      const uint8_t *row = rgb + static_cast<size_t>(i) * wide;
      if (pending_.empty()) {
        pending_.assign(row, row + wide);
        continue;
      }
      for (size_t x = 0; x < static_cast<size_t>(width_); ++x)
        for (size_t k = 0; k < 3; ++k)
          halved_.push_back(static_cast<uint8_t>((uint32_t{pending_[6 * x + k]} + pending_[6 * x + 3 + k] +
                                                  row[6 * x + k] + row[6 * x + 3 + k] + 2u) / 4u));
      pending_.clear();
    }
    return halved_.empty() || out_.rows(halved_.data(), static_cast<int32_t>(halved_.size() / (3 * static_cast<size_t>(width_))));
  }

 private:
  StripSink &out_;
  int32_t width_ = 0;
  std::vector<uint8_t> pending_, halved_;
};

}  // namespace

bool drawList(const uint8_t *data, size_t size, const DisplayList &list, const RenderOptions &options,
              StripSink &sink, std::vector<std::string> &notes, ParseError &error) {
  if (options.antiAlias && options.scale > 1 && !options.supersampled) {
    RenderOptions twice = options;
    twice.scale *= 2;
    twice.supersampled = true;
    HalvingSink halving(sink);
    return drawList(data, size, list, twice, halving, notes, error);
  }
  int32_t width = 0, height = 0;
  if (!outputSize(list, options.scale, width, height)) return false;
  const uint64_t pixels = uint64_t(uint32_t(width)) * uint64_t(uint32_t(height));
  const uint64_t budget = OVERDRAW_LIMIT * (pixels + (uint64_t{1} << 16));
  // The pixels the commands may paint, from their bounds (lines by their
  // length), before anything is drawn: a picture over the budget is
  // refused at once. At scale 1, in picture points, scaled after.
  uint64_t estimate = 0;
  const Rect &space = list.space;
  for (const Command &c : list.commands) {
    const int64_t top = std::max(c.bounds.top, space.top), bottom = std::min(c.bounds.bottom, space.bottom);
    const int64_t left = std::max(c.bounds.left, space.left), right = std::min(c.bounds.right, space.right);
    if (bottom <= top || right <= left) continue;
    uint64_t area = static_cast<uint64_t>(bottom - top) * static_cast<uint64_t>(right - left);
    if (c.shape == Shape::Line) {
      const PortState &s = list.states[c.state];
      const uint64_t length = static_cast<uint64_t>(std::max(bottom - top, right - left));
      area = std::min(area, length * static_cast<uint64_t>(std::max(s.penWidth, 1) + std::max(s.penHeight, 1)));
    }
    estimate += area * static_cast<uint64_t>(options.scale) * static_cast<uint64_t>(options.scale);
    if (estimate > budget) {
      error.kind = ParseError::Kind::TooLarge;
      error.message = "its " + std::to_string(list.commands.size()) + " drawing commands paint more than " +
                      std::to_string(OVERDRAW_LIMIT) + " times the " + std::to_string(pixels) +
                      " pixels of the output (repeated commands); not drawn";
      return false;
    }
  }
  if (!sink.begin(width, height)) return false;
  const uint64_t rowBytes = 3 * static_cast<uint64_t>(width);
  const auto rows = static_cast<int32_t>(std::clamp<uint64_t>(STRIP_BYTES / rowBytes, 1, 1024));
  std::vector<uint8_t> strip(static_cast<size_t>(rowBytes * static_cast<uint64_t>(std::min(rows, height))));
  Driver driver(data, size, list, options);
  driver.budget_ = budget;
  for (int32_t top = 0; top < height; top += rows) {
    const int32_t bottom = std::min(height, top + rows);
    std::fill(strip.begin(), strip.end(), 0xFF);  // the page is white
    if (!driver.strip(r::Strip{top, bottom, width, strip.data()})) {
      error.kind = ParseError::Kind::TooLarge;
      error.message = "its " + std::to_string(list.commands.size()) + " drawing commands paint more than " +
                      std::to_string(OVERDRAW_LIMIT) + " times the " + std::to_string(pixels) +
                      " pixels of the output (repeated commands); not drawn";
      return false;
    }
    if (!sink.rows(strip.data(), bottom - top)) return false;
  }
  driver.finish();
  notes.insert(notes.end(), driver.notes.begin(), driver.notes.end());
  return true;
}

bool renderPicture(const uint8_t *data, size_t size, size_t headerAt, const RenderOptions &options, StripSink &sink,
                   ParseError &error, std::vector<std::string> &notes) {
  DisplayList list;
  const bool parsed = parsePicture(data, size, headerAt, options.maxMemory, list, error);
  notes.insert(notes.end(), list.notes.begin(), list.notes.end());
  if (!parsed && (!options.partial || list.space.empty() || error.kind == ParseError::Kind::TooLarge)) return false;
  int32_t width = 0, height = 0;
  if (!outputSize(list, options.scale, width, height)) {
    error.kind = ParseError::Kind::TooLarge;
    error.message = "picture of " + std::to_string(list.space.width()) + " x " + std::to_string(list.space.height()) +
                    " points at scale " + std::to_string(options.scale) + " is beyond what can be drawn";
    return false;
  }
  if (uint64_t(width) * uint64_t(height) > options.maxPixels) {
    error.kind = ParseError::Kind::TooLarge;
    error.message = "picture of " + std::to_string(width) + " x " + std::to_string(height) +
                    " pixels is over --max-pixels (" + std::to_string(options.maxPixels) + ")";
    return false;
  }
  if (!drawList(data, size, list, options, sink, notes, error)) return false;
  return parsed;
}

}  // namespace host::render
