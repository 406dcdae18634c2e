// JPEG through the Windows Imaging Component: a reader that reads the
// markers up to the frame header itself (the size, the components, the
// JFIF resolution, the EXIF block) and hands out RGBA rows turned as the
// EXIF orientation says, and a writer of baseline YCbCr at a quality.
#include <algorithm>
#include <cstring>

#include <propidl.h>

#include "host/formats/codecs.h"
#include "host/formats/exif.h"
#include "host/formats/wic.h"

namespace host {

namespace {

using wic::Com;

// The largest side a JPEG can have (libjpeg's JPEG_MAX_DIMENSION).
constexpr int JPEG_LARGEST_SIDE = 65500;

class JpegSource : public wic::Source {
 public:
  explicit JpegSource(std::FILE *file) : Source(file, "JPEG", GUID_ContainerFormatJpeg) {}

  // Turned or flipped, a row of the image is a row or a column of the
  // stored one, in one order or the other; WIC holds it all, so any of
  // them comes at any time.
  bool readRow(uint8_t *rgba, Outcome &outcome) override {
    const int o = orientation_;
    if (o == 1) return Source::readRow(rgba, outcome);
    if (next_ >= height_) return outcome.fail(Failure::Internal, "read past the last row");
    const auto w = static_cast<INT>(frameWidth_), h = static_cast<INT>(frameHeight_);
    WICRect from{0, o == 3 || o == 4 ? h - 1 - next_ : next_, w, 1};
    if (o >= 5) from = {o == 5 || o == 6 ? next_ : w - 1 - next_, 0, 1, h};
    // A column comes as one pixel a line.
    const UINT stride = o >= 5 ? 4u : static_cast<UINT>(width_) * 4u;
    const HRESULT hr = rgba_->CopyPixels(&from, stride, static_cast<UINT>(width_) * 4u, rgba);
    if (FAILED(hr)) return damaged(outcome, std::string(TRUNCATED) + " (" + wic::hresult(hr) + ")");
    if (o == 2 || o == 3 || o == 6 || o == 7)
      for (int32_t a = 0, b = width_ - 1; a < b; ++a, --b) std::swap_ranges(rgba + 4 * a, rgba + 4 * a + 4, rgba + 4 * b);
    ++next_;
    return true;
  }

 private:
  // The markers up to the frame header; then, as libjpeg's reader asks:
  // --max-pixels, the input-size rule (every 8 x 8 block of the component
  // with the most takes at least one bit, so a byte of file carries at most
  // 512 pixels), the rows, a progressive image's coefficients, and the
  // image WIC holds decoded.
  bool peek(wic::HeaderReader &header, Limits &limits, Outcome &outcome) override {
    header.setLittle(false);
    uint32_t word = 0, w = 0, h = 0, components = 0;
    bool progressive = false;
    if (!header.u16(0, word) || word != 0xFFD8) return damaged(outcome, "no start of image");
    for (uint64_t at = 2;;) {
      uint32_t marker = 0, length = 0;
      // Bytes before a marker are passed over, as libjpeg does.
      do
        if (!header.u8(at++, marker)) return damaged(outcome, TRUNCATED);
      while (marker != 0xFF);
      --at;
      while (marker == 0xFF)
        if (!header.u8(++at, marker)) return damaged(outcome, TRUNCATED);
      ++at;
      if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) continue;  // markers without a length
      if (marker == 0xD9 || marker == 0xDA) return damaged(outcome, "no frame header before the image data");
      if (!header.u16(at, length)) return damaged(outcome, TRUNCATED);
      if (length < 2) return damaged(outcome, "bad marker length");
      uint8_t jfif[5] = {};
      if (marker == 0xE0 && length >= 14 && header.bytes(at + 2, jfif, 5) && std::memcmp(jfif, "JFIF", 5) == 0) {
        uint32_t unit = 0, x = 0, y = 0;
        statesResolution_ = header.u8(at + 9, unit) && (unit == 1 || unit == 2) && header.u16(at + 10, x) &&
                            header.u16(at + 12, y) && x != 0 && y != 0;
      }
      if (marker == 0xE1 && !sawExif_ && length >= 16) {
        std::vector<uint8_t> block(length - 2u);
        sawExif_ = header.bytes(at + 2, block.data(), block.size()) && std::memcmp(block.data(), "Exif\0\0", 6) == 0;
        if (sawExif_) exif_ = readExif(block.data(), block.size());
      }
      if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
        if (!header.u16(at + 3, h) || !header.u16(at + 5, w) || !header.u8(at + 7, components))
          return damaged(outcome, TRUNCATED);
        progressive = marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
        dataFrom_ = at + length;
        break;
      }
      at += length;
    }
    if (w == 0 || h == 0) return damaged(outcome, "bad image size");
    if (!limits.pixels(outcome, "image", w, h) || !limits.fillable(outcome, "image", w, h, w, 512) ||
        !limits.rows(outcome, w))
      return false;
    if (components != 1 && components != 3 && components != 4)
      return outcome.fail(Failure::Unsupported,
                          "JPEG of " + std::to_string(components) + " colour components: not supported");
    const uint64_t pixels = Limits::times(w, h);
    const std::string size = std::to_string(w) + " x " + std::to_string(h) + " pixels";
    if (progressive &&
        !limits.take(outcome, "a progressive JPEG image of " + size + " (its coefficients held to the last scan)",
                     Limits::times(pixels, 2u * components)))
      return false;
    if (!limits.take(outcome, "a JPEG image of " + size + " (decoded whole by the Windows Imaging Component)", pixels,
                     components))
      return false;
    frameWidth_ = w;
    frameHeight_ = h;
    width_ = static_cast<int32_t>(w);
    height_ = static_cast<int32_t>(h);
    fileBits_ = 8 * static_cast<int>(components);
    return true;
  }

  // A file that stops before its end-of-image marker was cut short.
  bool refused(HRESULT hr, Outcome &outcome) override {
    if (::_fseeki64(file_, static_cast<__int64>(dataFrom_), SEEK_SET) == 0) {
      std::vector<uint8_t> block(64 * 1024);
      bool marker = false;
      for (size_t got; (got = std::fread(block.data(), 1, block.size(), file_)) > 0;)
        for (size_t i = 0; i < got; marker = block[i++] == 0xFF)
          if (marker && block[i] == 0xD9) return Source::refused(hr, outcome);
    }
    return damaged(outcome, TRUNCATED);
  }

  // JFIF's resolution (WIC's), else EXIF's.
  bool prepare(Outcome &outcome) override {
    if (!density_.known()) density_ = exif_.density;
    orientation_ = exifOrientation();
    if (orientation_ >= 5) std::swap(width_, height_);
    return convert(frame_.get(), outcome);
  }

  // The EXIF orientation as WIC's metadata reader gives it, or where it
  // gives none (Wine's reads no APP1), as the file's first EXIF block does;
  // 1 without one.
  int exifOrientation() {
    Com<IWICMetadataQueryReader> query;
    PROPVARIANT value;
    ::PropVariantInit(&value);
    int orientation = exif_.orientation;
    if (SUCCEEDED(frame_->GetMetadataQueryReader(query.out())) &&
        SUCCEEDED(query->GetMetadataByName(L"/app1/ifd/{ushort=274}", &value)) && value.vt == VT_UI2)
      orientation = value.uiVal >= 1 && value.uiVal <= 8 ? value.uiVal : 1;
    ::PropVariantClear(&value);
    return orientation;
  }

  uint64_t dataFrom_ = 2;  // where the frame header ends
  bool sawExif_ = false;
  ExifFacts exif_;  // the file's first EXIF block's
  int orientation_ = 1;
};

}  // namespace

std::unique_ptr<RowSource> openJpegSource(std::FILE *file, Limits &limits, Outcome &outcome) {
  auto source = std::make_unique<JpegSource>(file);
  if (!source->open(limits, outcome)) return nullptr;
  return source;
}

namespace {

// The writer: what libjpeg refuses, refused first in the same words.
class JpegSink : public RowSink {
 public:
  JpegSink(std::FILE *file, int quality, Limits *limits)
      : sink_(wic::makeSink(file, wic::SinkFormat{GUID_ContainerFormatJpeg, "JPEG", false, quality}, limits)) {}
  bool begin(const ImageShape &shape, Outcome &outcome) override {
    if (shape.width > JPEG_LARGEST_SIDE || shape.height > JPEG_LARGEST_SIDE)
      return outcome.fail(Failure::TooLarge, "image of " + std::to_string(shape.width) + " x " +
                                                 std::to_string(shape.height) + " pixels is larger than a JPEG can be (" +
                                                 std::to_string(JPEG_LARGEST_SIDE) + " x " +
                                                 std::to_string(JPEG_LARGEST_SIDE) + ")");
    return sink_->begin(shape, outcome);
  }
  bool writeRow(const uint8_t *row, Outcome &outcome) override { return sink_->writeRow(row, outcome); }
  bool finish(Outcome &outcome) override { return sink_->finish(outcome); }

 private:
  std::unique_ptr<RowSink> sink_;
};

}  // namespace

std::unique_ptr<RowSink> makeJpegSink(std::FILE *file, int quality, Limits *limits) {
  return std::make_unique<JpegSink>(file, quality, limits);
}

}  // namespace host
