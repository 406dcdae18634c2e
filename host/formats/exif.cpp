// EXIF's first directory, read and written; see exif.h.
#include "host/formats/exif.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace host {

namespace {

constexpr uint32_t TAG_ORIENTATION = 0x0112, TAG_X_RESOLUTION = 0x011A, TAG_Y_RESOLUTION = 0x011B,
                   TAG_RESOLUTION_UNIT = 0x0128;
constexpr uint32_t TYPE_SHORT = 3, TYPE_RATIONAL = 5;
constexpr uint32_t UNIT_INCH = 2, UNIT_CENTIMETRE = 3;

class Reader {
 public:
  Reader(const uint8_t *t, size_t n) : t_(t), n_(n), little_(n >= 2 && t[0] == 'I' && t[1] == 'I') {}
  bool valid() const { return n_ >= 8 && (little_ || (t_[0] == 'M' && t_[1] == 'M')); }
  uint32_t u16(size_t at) const {
    if (at > n_ || n_ - at < 2) return 0;
    return little_ ? uint32_t(t_[at] | t_[at + 1] << 8) : uint32_t(t_[at] << 8 | t_[at + 1]);
  }
  uint32_t u32(size_t at) const {
    if (at > n_ || n_ - at < 4) return 0;
    return little_ ? (u16(at) | u16(at + 2) << 16) : (u16(at) << 16 | u16(at + 2));
  }
  size_t size() const { return n_; }

 private:
  const uint8_t *t_;
  size_t n_;
  bool little_;
};

}  // namespace

ExifFacts readExif(const uint8_t *data, size_t size) {
  ExifFacts facts;
  if (size >= 6 && std::memcmp(data, "Exif\0\0", 6) == 0) data += 6, size -= 6;
  const Reader r(data, size);
  if (!r.valid()) return facts;
  const size_t ifd = r.u32(4);
  const uint32_t count = r.u16(ifd);
  double x = 0, y = 0;
  uint32_t unit = UNIT_INCH;
  const auto rational = [&](size_t entry) {
    if (r.u16(entry + 2) != TYPE_RATIONAL) return 0.0;
    const size_t at = r.u32(entry + 8);
    const uint32_t numerator = r.u32(at), denominator = r.u32(at + 4);
    return denominator == 0 ? 0.0 : double(numerator) / denominator;
  };
  for (uint32_t i = 0; i < count; ++i) {
    const size_t entry = ifd + 2 + size_t{12} * i;
    if (entry + 12 > r.size()) break;
    const uint32_t tag = r.u16(entry);
    if (tag == TAG_ORIENTATION) {
      const uint32_t value = r.u16(entry + 8);
      facts.orientation = value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
    } else if (tag == TAG_X_RESOLUTION) {
      x = rational(entry);
    } else if (tag == TAG_Y_RESOLUTION) {
      y = rational(entry);
    } else if (tag == TAG_RESOLUTION_UNIT) {
      unit = r.u16(entry + 8);
    }
  }
  if (x > 0 && y > 0 && std::isfinite(x) && std::isfinite(y) && (unit == UNIT_INCH || unit == UNIT_CENTIMETRE))
    facts.density = unit == UNIT_INCH ? Density{x, y} : Density{x * 2.54, y * 2.54};
  return facts;
}

std::vector<uint8_t> exifForDensity(const Density &density) {
  // Big-endian TIFF: header, one directory of three entries, its two rationals.
  constexpr uint32_t IFD_AT = 8, ENTRIES = 3, RATIONALS_AT = IFD_AT + 2 + 12 * ENTRIES + 4;
  std::vector<uint8_t> out(RATIONALS_AT + 16);
  size_t at = 0;
  const auto put16 = [&](uint32_t v) {
    out[at++] = static_cast<uint8_t>(v >> 8);
    out[at++] = static_cast<uint8_t>(v);
  };
  const auto put32 = [&](uint32_t v) { put16(v >> 16), put16(v & 0xFFFF); };
  put16('M' << 8 | 'M'), put16(42);
  put32(IFD_AT);
  put16(ENTRIES);
  put16(TAG_X_RESOLUTION), put16(TYPE_RATIONAL), put32(1), put32(RATIONALS_AT);
  put16(TAG_Y_RESOLUTION), put16(TYPE_RATIONAL), put32(1), put32(RATIONALS_AT + 8);
  put16(TAG_RESOLUTION_UNIT), put16(TYPE_SHORT), put32(1), put16(UNIT_INCH), put16(0);
  put32(0);  // no next directory
  // Hundredths of an inch keep fractional resolutions (from pixels per metre).
  const auto rational = [&](double perInch) {
    put32(static_cast<uint32_t>(std::round(std::min(perInch, 40000000.0) * 100))), put32(100);
  };
  rational(density.x);
  rational(density.y);
  return out;
}

}  // namespace host
