// The RGB colours of a sink's row, and the in-memory image.
#include "host/formats/image.h"

#include <cstring>

#include "host/formats/pixels.h"

namespace host {

namespace {
// An index beyond the palette shows as its first colour.
const Rgb &paletteEntry(const ImageShape &shape, uint8_t index) {
  return shape.palette[index < shape.palette.size() ? index : 0];
}
}  // namespace

void rowToRgb(const ImageShape &shape, const uint8_t *row, uint8_t *rgb) {
  const size_t w = static_cast<size_t>(shape.width);
  if (shape.indexed) {
    for (size_t x = 0; x < w; ++x) {
      const Rgb &c = paletteEntry(shape, row[x]);
      rgb[3 * x] = c.r;
      rgb[3 * x + 1] = c.g;
      rgb[3 * x + 2] = c.b;
    }
  } else if (shape.bgr) {
    bgrToRgb(row, rgb, w);
  } else {
    rgbaToRgb(row, rgb, w);
  }
}

bool plausibleProfile(const std::vector<uint8_t> &profile) {
  constexpr size_t HEADER_AND_COUNT = 132;
  if (profile.size() < HEADER_AND_COUNT) return false;
  const uint8_t *p = profile.data();
  const uint64_t declared = uint64_t{p[0]} << 24 | uint64_t{p[1]} << 16 | uint64_t{p[2]} << 8 | p[3];
  return declared == profile.size() && std::memcmp(p + 36, "acsp", 4) == 0;
}

bool RowSource::readRgbRow(uint8_t *rgb, Outcome &outcome) {
  const size_t w = static_cast<size_t>(width_);
  rgbaRow_.resize(w * 4);
  if (!readRow(rgbaRow_.data(), outcome)) return false;
  rgbaToRgb(rgbaRow_.data(), rgb, w);
  return true;
}

void MemoryImage::setSize(int32_t width, int32_t height, bool alpha) {
  width_ = width;
  height_ = height;
  hasAlpha_ = alpha;
  pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 4u, 0xFF);
  next_ = 0;
  written_ = 0;
}

bool MemoryImage::begin(const ImageShape &shape, Outcome &) {
  shape_ = shape;
  profile_ = shape.profile;
  setSize(shape.width, shape.height, false);
  return true;
}

bool MemoryImage::writeRow(const uint8_t *row, Outcome &outcome) {
  if (written_ >= height_) return outcome.fail(Failure::Internal, "more rows than the image holds");
  const size_t w = static_cast<size_t>(width_);
  uint8_t *out = pixels.data() + static_cast<size_t>(written_) * w * 4u;
  if (shape_.indexed) {
    for (size_t x = 0; x < w; ++x) {
      const Rgb &c = paletteEntry(shape_, row[x]);
      out[4 * x] = c.r;
      out[4 * x + 1] = c.g;
      out[4 * x + 2] = c.b;
      out[4 * x + 3] = 0xFF;
    }
  } else {
    std::memcpy(out, row, w * 4u);
  }
  ++written_;
  return true;
}

bool MemoryImage::readRow(uint8_t *rgba, Outcome &outcome) {
  if (next_ >= static_cast<size_t>(height_)) return outcome.fail(Failure::Internal, "read past the last row");
  const size_t bytes = static_cast<size_t>(width_) * 4u;
  std::memcpy(rgba, pixels.data() + next_ * bytes, bytes);
  ++next_;
  return true;
}

}  // namespace host
