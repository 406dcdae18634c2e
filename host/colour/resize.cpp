// Resizing in bands: each band of output rows is made from the input rows
// its filter reaches, with stb_image_resize told where the band sits in the
// whole image (its scale and offset), so the bands join without seams.
#include "host/colour/resize.h"

#include <stb_image_resize.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace host {

namespace {

// Output rows made at once: fewer calls, each re-reading its margins.
constexpr int32_t BAND_ROWS = 32;

// How far, in input rows, the filter reaches on each side of an output
// row's centre: Mitchell and the triangle reach 2 and 1 output rows.
double reach(double inPerOut, bool quick) { return (quick ? 1.0 : 2.0) * std::max(1.0, inPerOut) + 2.0; }

// Input rows go in one at a time, top first; each band of output rows is
// made as soon as the input rows its filter reaches are in.
class Resizer {
 public:
  Resizer(int32_t inWidth, int32_t inHeight, int32_t outWidth, int32_t outHeight, bool quick,
          int32_t bandRows = BAND_ROWS)
      : inWidth_(inWidth), inHeight_(inHeight), outWidth_(outWidth), outHeight_(outHeight), quick_(quick),
        band_(bandRows), inPerOut_(double(inHeight) / double(outHeight)) {}

  // Takes the next input row; hands every output row it completes to `emit`.
  template <typename Emit>
  bool push(const uint8_t *rgba, Emit &&emit, Outcome &outcome) {
    const size_t rowBytes = static_cast<size_t>(inWidth_) * 4u;
    if (read_ >= inHeight_) return outcome.fail(Failure::Internal, "more rows than the image has");
    if (read_ >= first(bandTop_)) {
      held_.resize(static_cast<size_t>(read_ + 1 - heldTop_) * rowBytes);
      std::memcpy(held_.data() + static_cast<size_t>(read_ - heldTop_) * rowBytes, rgba, rowBytes);
    } else {
      heldTop_ = read_ + 1;  // a row no band reaches
    }
    ++read_;
    while (bandTop_ < outHeight_ && read_ >= last(bandTop_)) {
      if (!makeBand(outcome)) return false;
      const size_t outBytes = static_cast<size_t>(outWidth_) * 4u;
      for (int32_t j = 0; j < bandRows(); ++j)
        if (!emit(out_.data() + static_cast<size_t>(j) * outBytes)) return false;
      bandTop_ += bandRows();
      drop(first(bandTop_));
    }
    return true;
  }

  void reset() {
    read_ = bandTop_ = heldTop_ = 0;
    held_.clear();
  }

 private:
  int32_t bandRows() const { return std::min(band_, outHeight_ - bandTop_); }
  // The input rows the band starting at output row `top` reaches.
  int32_t first(int32_t top) const {
    return static_cast<int32_t>(std::max(0.0, std::floor(top * inPerOut_ - reach(inPerOut_, quick_))));
  }
  int32_t last(int32_t top) const {
    const int32_t bottom = std::min(outHeight_, top + band_);
    return static_cast<int32_t>(std::min(double(inHeight_), std::ceil(bottom * inPerOut_ + reach(inPerOut_, quick_))));
  }
  void drop(int32_t keepFrom) {
    if (keepFrom <= heldTop_) return;
    const size_t rowBytes = static_cast<size_t>(inWidth_) * 4u;
    const int32_t gone = std::min(keepFrom, read_) - heldTop_;
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(gone) * rowBytes));
    heldTop_ += gone;
  }
  bool makeBand(Outcome &outcome) {
    const int32_t rows = bandRows();
    const int32_t heldRows = read_ - heldTop_;
    out_.resize(static_cast<size_t>(outWidth_) * 4u * static_cast<size_t>(rows));
    const float yScale = float(double(outHeight_) / double(inHeight_));
    const float xScale = float(double(outWidth_) / double(inWidth_));
    // Output row j of the band is row bandTop_ + j of the whole; its centre
    // falls on input row (bandTop_ + j + 0.5) / yScale, held at that minus heldTop_.
    const float yOffset = float(double(bandTop_) - double(heldTop_) * double(yScale));
    const stbir_filter filter = quick_ ? STBIR_FILTER_TRIANGLE : STBIR_FILTER_MITCHELL;
    if (!stbir_resize_subpixel(held_.data(), inWidth_, heldRows, inWidth_ * 4, out_.data(), outWidth_, rows,
                               outWidth_ * 4, STBIR_TYPE_UINT8, 4, 3, 0, STBIR_EDGE_CLAMP, STBIR_EDGE_CLAMP, filter,
                               filter, STBIR_COLORSPACE_SRGB, nullptr, xScale, yScale, 0.0f, yOffset))
      return outcome.fail(Failure::Internal, "out of memory (resizing)");
    return true;
  }

  int32_t inWidth_, inHeight_, outWidth_, outHeight_;
  bool quick_;
  int32_t band_;
  double inPerOut_;
  int32_t read_ = 0, bandTop_ = 0, heldTop_ = 0;
  std::vector<uint8_t> held_, out_;
};

class ResizedSource : public RowSource {
 public:
  ResizedSource(std::unique_ptr<RowSource> source, int32_t outWidth, int32_t outHeight, bool quick, int32_t bandRows)
      : source_(std::move(source)),
        resizer_(source_->width(), source_->height(), outWidth, outHeight, quick, bandRows),
        in_(static_cast<size_t>(source_->width()) * 4u) {
    width_ = outWidth;
    height_ = outHeight;
    hasAlpha_ = source_->hasAlpha();
  }

  bool readRow(uint8_t *rgba, Outcome &outcome) override {
    if (next_ >= height_) return outcome.fail(Failure::Internal, "read past the last row");
    const size_t rowBytes = static_cast<size_t>(width_) * 4u;
    while (ready_.size() / rowBytes == taken_) {
      ready_.clear();
      taken_ = 0;
      if (!source_->readRow(in_.data(), outcome)) return false;
      auto keep = [&](const uint8_t *row) {
        ready_.insert(ready_.end(), row, row + rowBytes);
        return true;
      };
      if (!resizer_.push(in_.data(), keep, outcome)) return false;
    }
    std::memcpy(rgba, ready_.data() + taken_ * rowBytes, rowBytes);
    ++taken_;
    ++next_;
    return true;
  }

  bool rewind(Outcome &outcome) override {
    if (!source_->rewind(outcome)) return false;
    resizer_.reset();
    ready_.clear();
    taken_ = 0;
    next_ = 0;
    return true;
  }

  Density density() const override { return scaledDensity(source_->density(), *source_, width_, height_); }
  const std::vector<uint8_t> &profile() const override { return source_->profile(); }

 private:
  static Density scaledDensity(Density d, const RowSource &in, int32_t w, int32_t h) {
    if (!d.known()) return d;
    // The same extent on paper: as many more pixels per inch as there are pixels.
    return {d.x * double(w) / double(in.width()), d.y * double(h) / double(in.height())};
  }
  std::unique_ptr<RowSource> source_;
  Resizer resizer_;
  std::vector<uint8_t> in_, ready_;
  size_t taken_ = 0;
  int32_t next_ = 0;
};

// The same for rows pushed into a sink: indexed rows are made RGBA first.
class ResizingSink : public RowSink {
 public:
  ResizingSink(RowSink &sink, const ResizeRequest &request) : sink_(sink), request_(request) {}

  bool begin(const ImageShape &shape, Outcome &outcome) override {
    in_ = shape;
    ImageShape out;
    resizedSize(request_, shape.width, shape.height, out.width, out.height);
    if (shape.density.known())
      out.density = {shape.density.x * out.width / shape.width, shape.density.y * out.height / shape.height};
    out.profile = shape.profile;
    resizer_ = std::make_unique<Resizer>(shape.width, shape.height, out.width, out.height, request_.quick);
    rgba_.resize(static_cast<size_t>(shape.width) * 4u);
    rgb_.resize(static_cast<size_t>(shape.width) * 3u);
    return sink_.begin(out, outcome);
  }
  bool writeRow(const uint8_t *row, Outcome &outcome) override {
    const uint8_t *rgba = row;
    if (in_.indexed) {
      rowToRgb(in_, row, rgb_.data());
      for (size_t x = 0; x < static_cast<size_t>(in_.width); ++x) {
        std::memcpy(&rgba_[4 * x], &rgb_[3 * x], 3);
        rgba_[4 * x + 3] = 0xFF;
      }
      rgba = rgba_.data();
    }
    return resizer_->push(rgba, [&](const uint8_t *out) { return sink_.writeRow(out, outcome); }, outcome);
  }
  bool finish(Outcome &outcome) override { return sink_.finish(outcome); }
  bool carriesProfile() const override { return sink_.carriesProfile(); }

 private:
  RowSink &sink_;
  ResizeRequest request_;
  ImageShape in_;
  std::unique_ptr<Resizer> resizer_;
  std::vector<uint8_t> rgba_, rgb_;
};

}  // namespace

bool parseGeometry(const std::string &text, ResizeRequest &request) {
  auto number = [](const std::string &digits, int32_t &value) {
    if (digits.empty() || digits.size() > 7 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
    value = static_cast<int32_t>(std::strtol(digits.c_str(), nullptr, 10));
    return value > 0;
  };
  if (!text.empty() && text.back() == '%') {
    const std::string digits = text.substr(0, text.size() - 1);
    char *end = nullptr;
    const double p = std::strtod(digits.c_str(), &end);
    if (digits.empty() || end != digits.c_str() + digits.size() || !(p > 0) || p > 10000) return false;
    request.fit = ResizeRequest::Fit::Percent;
    request.percent = p;
    return true;
  }
  std::string box = text;
  const bool exact = !box.empty() && box.back() == '!';
  if (exact) box.pop_back();
  const size_t x = box.find('x');
  if (x == std::string::npos) return false;
  const std::string w = box.substr(0, x), h = box.substr(x + 1);
  request.width = request.height = 0;
  if (!w.empty() && !number(w, request.width)) return false;
  if (!h.empty() && !number(h, request.height)) return false;
  if (request.width == 0 && request.height == 0) return false;
  if (exact && (request.width == 0 || request.height == 0)) return false;
  request.fit = exact ? ResizeRequest::Fit::Exact : ResizeRequest::Fit::Within;
  return true;
}

void resizedSize(const ResizeRequest &request, int32_t width, int32_t height, int32_t &outWidth,
                 int32_t &outHeight) {
  double w = width, h = height;
  switch (request.fit) {
    case ResizeRequest::Fit::None: break;
    case ResizeRequest::Fit::Exact: w = request.width, h = request.height; break;
    case ResizeRequest::Fit::Percent: w *= request.percent / 100, h *= request.percent / 100; break;
    case ResizeRequest::Fit::Within: {
      double scale = 1e30;
      if (request.width > 0) scale = std::min(scale, request.width / w);
      if (request.height > 0) scale = std::min(scale, request.height / h);
      w *= scale, h *= scale;
      break;
    }
  }
  outWidth = static_cast<int32_t>(std::clamp(std::lround(w), 1L, 0x7FFFFFFFL));
  outHeight = static_cast<int32_t>(std::clamp(std::lround(h), 1L, 0x7FFFFFFFL));
}

uint64_t resizeBufferBytes(int32_t inWidth, int32_t inHeight, int32_t outWidth, int32_t outHeight) {
  const double inPerOut = double(inHeight) / double(outHeight);
  const double rows = BAND_ROWS * inPerOut + 2 * reach(inPerOut, false) + 2;
  // The held input rows, the band out, and stb_image_resize's own float rows.
  return static_cast<uint64_t>(rows) * static_cast<uint64_t>(inWidth) * 4u +
         uint64_t{BAND_ROWS} * static_cast<uint64_t>(outWidth) * 4u +
         static_cast<uint64_t>(rows + BAND_ROWS) * static_cast<uint64_t>(std::max(inWidth, outWidth)) * 16u;
}

std::unique_ptr<RowSource> resizedSource(std::unique_ptr<RowSource> source, int32_t outWidth, int32_t outHeight,
                                         bool quick, int32_t bandRows) {
  return std::make_unique<ResizedSource>(std::move(source), outWidth, outHeight, quick,
                                         bandRows > 0 ? bandRows : BAND_ROWS);
}

std::unique_ptr<RowSink> resizingSink(RowSink &sink, const ResizeRequest &request) {
  return std::make_unique<ResizingSink>(sink, request);
}

}  // namespace host
