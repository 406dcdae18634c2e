// The WebP reader and writer, through libwebp. Neither side streams in
// libwebp's simple interface: the reader holds the file and the decoded
// image, the writer the image, each asked of the memory budget first.
#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <cstring>

#include "host/base/limits.h"
#include "host/formats/codecs.h"
#include "host/formats/exif.h"

namespace host {

namespace {

// The largest side a WebP can have.
constexpr int WEBP_LARGEST_SIDE = 16383;

// Everything happens in start(), which has to succeed before a row is asked for. After that
// readRow() only copies out of pixels_, and the file is left alone until the destructor closes it.
class WebpSource : public RowSource {
 public:
  // Takes the file over: the destructor closes it, also when start() fails and the half-made
  // source is dropped.
  explicit WebpSource(std::FILE *file) : file_(file) {}
  ~WebpSource() override { std::fclose(file_); }

  bool start(Limits &limits, Outcome &outcome) {
    if (fseeko(file_, 0, SEEK_END) != 0) return outcome.fail(Failure::Input, "cannot find the file's size");
    const off_t size = ftello(file_);
    std::rewind(file_);
    // ftello gives -1 on failure. That has to be caught before the casts to unsigned below, where
    // it would become an enormous size.
    if (size < 0) return outcome.fail(Failure::Input, "cannot find the file's size");
    if (!limits.take(outcome, "a WebP file of " + std::to_string(size) + " bytes (held whole to decode it)",
                     static_cast<uint64_t>(size)))
      return false;
    data_.resize(static_cast<size_t>(size));
    // An empty file skips the read and is left for WebPGetFeatures to refuse.
    if (size > 0 && std::fread(data_.data(), 1, data_.size(), file_) != data_.size())
      return outcome.fail(Failure::Input, "cannot read the file");
    WebPBitstreamFeatures features{};
    // This parses the header only, so the sizes can be checked against the limits before any room
    // is made for pixels.
    const VP8StatusCode status = WebPGetFeatures(data_.data(), data_.size(), &features);
    if (status == VP8_STATUS_NOT_ENOUGH_DATA) return outcome.fail(Failure::Format, std::string("damaged WebP: ") + TRUNCATED);
    if (status != VP8_STATUS_OK) return outcome.fail(Failure::Format, "damaged WebP: bad header");
    if (features.width <= 0 || features.height <= 0) return outcome.fail(Failure::Format, "damaged WebP: bad image size");
    const auto w = static_cast<uint64_t>(features.width), h = static_cast<uint64_t>(features.height);
    // Lossless WebP copies runs of up to 4096 pixels from a short code; no
    // byte of file carries more than that.
    if (!limits.pixels(outcome, "image", w, h) || !limits.fillable(outcome, "image", w, h, w, 4096) ||
        !limits.rows(outcome, w))
      return false;
    width_ = features.width;
    height_ = features.height;
    hasAlpha_ = features.has_alpha != 0;
    fileBits_ = hasAlpha_ ? 32 : 24;
    // Has to run while data_ still holds the file, which is emptied once the pixels are decoded.
    readChunks();
    // Four bytes a pixel whether or not the file has alpha: 1000 x 500 pixels take 2,000,000
    // bytes, in rows of 4000.
    const uint64_t pixelBytes = uint64_t{4} * static_cast<uint64_t>(width_) * static_cast<uint64_t>(height_);
    if (!limits.take(outcome,
                     "a WebP image of " + std::to_string(w) + " x " + std::to_string(h) + " pixels (decoded whole)",
                     pixelBytes))
      return false;
    if (features.has_animation)
      return outcome.fail(Failure::Unsupported, "animated WebP: not supported");
    pixels_.resize(static_cast<size_t>(pixelBytes));
    const int stride = width_ * 4;
    // Rows are packed with no padding, the layout readRow() counts on. The decoder fills in opaque
    // alpha where the file has none.
    if (WebPDecodeRGBAInto(data_.data(), data_.size(), pixels_.data(), pixels_.size(), stride) == nullptr)
      return outcome.fail(Failure::Format, "damaged WebP: the image data does not decode");
    data_ = {};
    next_ = 0;
    return true;
  }

  bool readRow(uint8_t *rgba, Outcome &outcome) override {
    if (next_ >= height_) return outcome.fail(Failure::Internal, "read past the last row");
    const size_t rowBytes = static_cast<size_t>(width_) * 4u;
    // Row n starts at n times the row's bytes: with a width of 100, row 3 starts at byte 1200.
    std::memcpy(rgba, pixels_.data() + static_cast<size_t>(next_) * rowBytes, rowBytes);
    ++next_;
    return true;
  }
  // The decoded image stays in memory, so going back to the first row is a matter of the counter
  // and cannot fail.
  bool rewind(Outcome &) override {
    next_ = 0;
    return true;
  }
  Density density() const override { return density_; }

 private:
  // The extended format's ICCP and EXIF chunks (the resolution is EXIF's).
  void readChunks() {
    // Only points at data_; the demuxer reads from there too, so data_ must not change until the
    // demuxer is deleted.
    const WebPData whole{data_.data(), data_.size()};
    WebPDemuxer *demux = WebPDemux(&whole);
    // Not an error here: the image goes on without a profile or a resolution, and the decoder
    // judges whether the file is good.
    if (demux == nullptr) return;
    WebPChunkIterator chunk{};
    // The 1 asks for the first chunk of that name. Its bytes lie inside the file's data, so the
    // profile is copied out to outlast it.
    if (WebPDemuxGetChunk(demux, "ICCP", 1, &chunk) != 0)
      profile_.assign(chunk.chunk.bytes, chunk.chunk.bytes + chunk.chunk.size);
    WebPDemuxReleaseChunkIterator(&chunk);
    if (WebPDemuxGetChunk(demux, "EXIF", 1, &chunk) != 0) density_ = readExif(chunk.chunk.bytes, chunk.chunk.size).density;
    WebPDemuxReleaseChunkIterator(&chunk);
    WebPDemuxDelete(demux);
  }

  std::FILE *file_;
  Density density_;
  std::vector<uint8_t> data_, pixels_;
  int32_t next_ = 0;
};

// Collects the whole image as packed RGB, then encodes and writes it in finish(). Nothing reaches
// the file before that, so a failure in begin() leaves it untouched.
class WebpSink : public RowSink {
 public:
  // The file is used but not closed here. With null limits no memory budget is asked.
  WebpSink(std::FILE *file, int quality, bool lossless, Limits *limits)
      : file_(file), quality_(quality), lossless_(lossless), limits_(limits) {}
  bool begin(const ImageShape &shape, Outcome &outcome) override {
    shape_ = shape;
    // Checked before the buffer is sized: a side of 16383 passes, 16384 is refused.
    if (shape.width > WEBP_LARGEST_SIDE || shape.height > WEBP_LARGEST_SIDE)
      return outcome.fail(Failure::TooLarge, "image of " + std::to_string(shape.width) + " x " + std::to_string(shape.height) +
                                                 " pixels is larger than a WebP can be (" + std::to_string(WEBP_LARGEST_SIDE) +
                                                 " x " + std::to_string(WEBP_LARGEST_SIDE) + ")");
    const uint64_t bytes = uint64_t{3} * static_cast<uint64_t>(shape.width) * static_cast<uint64_t>(shape.height);
    // libwebp's encoder holds about as much again.
    if (limits_ != nullptr &&
        !limits_->take(outcome,
                       "a WebP of " + std::to_string(shape.width) + " x " + std::to_string(shape.height) +
                           " pixels (encoded whole)",
                       bytes, 2))
      return false;
    rgb_.resize(static_cast<size_t>(bytes));
    return true;
  }
  bool writeRow(const uint8_t *row, Outcome &) override {
    // rowToRgb() looks up palette indices or drops the alpha of RGBA, so three bytes a pixel
    // arrive either way. With a width of 10, row 2 starts at byte 60.
    rowToRgb(shape_, row, rgb_.data() + static_cast<size_t>(y_++) * static_cast<size_t>(shape_.width) * 3u);
    return true;
  }
  bool finish(Outcome &outcome) override {
    uint8_t *encoded = nullptr;
    const int stride = shape_.width * 3;
    // The quality counts only for the lossy encoder. Both calls allocate `encoded`, which is
    // released with WebPFree on the ways out below, and both return 0 on failure.
    const size_t size = lossless_ ? WebPEncodeLosslessRGB(rgb_.data(), shape_.width, shape_.height, stride, &encoded)
                                  : WebPEncodeRGB(rgb_.data(), shape_.width, shape_.height, stride,
                                                  static_cast<float>(quality_), &encoded);
    if (size == 0) return outcome.fail(Failure::Output, "cannot write the WebP: the encoder refused the image");
    WebPData image{encoded, size};
    WebPData assembled{};
    // Without a profile or a resolution the encoder's output is written as it is; the extended
    // container is built only when there is something to put in it.
    const bool extended = !shape_.profile.empty() || shape_.density.known();
    if (extended && !withChunks(image, assembled)) {
      WebPFree(encoded);
      return outcome.fail(Failure::Output, "cannot write the WebP: its colour profile or resolution was refused");
    }
    const WebPData &out = extended ? assembled : image;
    const bool written = std::fwrite(out.bytes, 1, out.size, file_) == out.size;
    // `assembled` starts out zeroed, so clearing it does no harm when no container was built.
    WebPDataClear(&assembled);
    WebPFree(encoded);
    if (!written) return outcome.fail(Failure::Output, "cannot write the WebP");
    return true;
  }
  bool carriesProfile() const override { return true; }

 private:
  // The image in the extended format, with the profile (ICCP) and the
  // resolution (an EXIF chunk) beside it.
  bool withChunks(const WebPData &image, WebPData &assembled) {
    WebPMux *mux = WebPMuxNew();
    if (mux == nullptr) return false;
    // Has to live until WebPMuxAssemble is done: the 0 passed to the mux calls below means that it
    // keeps pointers to the image, profile and EXIF bytes instead of copies.
    const std::vector<uint8_t> exif = shape_.density.known() ? exifForDensity(shape_.density) : std::vector<uint8_t>{};
    const WebPData profile{shape_.profile.data(), shape_.profile.size()}, exifData{exif.data(), exif.size()};
    bool ok = WebPMuxSetImage(mux, &image, 0) == WEBP_MUX_OK;
    if (ok && profile.size != 0) ok = WebPMuxSetChunk(mux, "ICCP", &profile, 0) == WEBP_MUX_OK;
    if (ok && exifData.size != 0) ok = WebPMuxSetChunk(mux, "EXIF", &exifData, 0) == WEBP_MUX_OK;
    // The assembled file is an allocation of its own, so it stays valid after the mux is deleted.
    // The caller clears it.
    ok = ok && WebPMuxAssemble(mux, &assembled) == WEBP_MUX_OK;
    WebPMuxDelete(mux);
    return ok;
  }

  std::FILE *file_;
  int quality_;
  bool lossless_;
  Limits *limits_;
  ImageShape shape_;
  std::vector<uint8_t> rgb_;
  int32_t y_ = 0;
};

}  // namespace

// On failure the result is null, `outcome` says why, and the file is already closed by the
// source's destructor, so the caller must not close it again.
std::unique_ptr<RowSource> openWebpSource(std::FILE *file, Limits &limits, Outcome &outcome) {
  auto source = std::make_unique<WebpSource>(file);
  if (!source->start(limits, outcome)) return nullptr;
  return source;
}

std::unique_ptr<RowSink> makeWebpSink(std::FILE *file, int quality, bool lossless, Limits *limits) {
  return std::make_unique<WebpSink>(file, quality, lossless, limits);
}

}  // namespace host
