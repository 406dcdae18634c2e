// The JPEG reader and writer, through libjpeg-turbo. The reader hands out
// RGBA rows (grey, YCbCr, CMYK and YCCK made RGB; the EXIF orientation
// applied); the writer takes rows of any shape and writes baseline YCbCr.
// libjpeg reports errors with longjmp, so every libjpeg call runs inside one
// of the small functions below, which hold no C++ objects a jump would skip.
#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>

#include "host/base/limits.h"
#include "host/formats/codecs.h"
#include "host/formats/exif.h"

namespace host {

namespace {

// Each scan of a progressive image passes over the blocks of the whole
// image. Encoders make a few dozen at most (libjpeg's default script: 10),
// and a scan that repeats another is refused as a bad progression, so
// this only bounds the work of valid but absurd scripts: 64 scans, or more
// where the image is small enough that they cost no more block visits.
constexpr long JPEG_LEAST_SCAN_LIMIT = 64;
constexpr uint64_t JPEG_BLOCK_VISITS = uint64_t{1} << 28;

struct JpegErrors {
  jpeg_error_mgr manager{};
  std::jmp_buf jump{};
  char message[JMSG_LENGTH_MAX] = "";
  bool endOfFile = false;  // the data stopped before the image did
  bool badProgression = false;
  long scanLimit = 0;      // scans the reader lets a progressive image have
};

void onJpegError(j_common_ptr info) {
  auto *errors = reinterpret_cast<JpegErrors *>(info->err);
  info->err->format_message(info, errors->message);
  std::longjmp(errors->jump, 1);
}

// Warnings that mean the pixels are not the file's: the data ends early, or
// AC scans come without the DC scan they refine. Both stop the read.
void onJpegMessage(j_common_ptr info, int level) {
  if (level >= 0) return;
  auto *errors = reinterpret_cast<JpegErrors *>(info->err);
  const int code = info->err->msg_code;
  if (code == JWRN_JPEG_EOF) errors->endOfFile = true;
  if (code == JWRN_BOGUS_PROGRESSION) errors->badProgression = true;
  if (errors->endOfFile || errors->badProgression) {
    info->err->format_message(info, errors->message);
    std::longjmp(errors->jump, 1);
  }
}

// Called as scans are read: a progressive image may not make the reader
// pass over its blocks more often than a real encoder needs.
void onJpegProgress(j_common_ptr info) {
  if (!info->is_decompressor) return;
  auto *d = reinterpret_cast<j_decompress_ptr>(info);
  auto *errors = reinterpret_cast<JpegErrors *>(info->err);
  if (d->progressive_mode && errors->scanLimit > 0 && d->input_scan_number > errors->scanLimit) {
    std::snprintf(errors->message, sizeof errors->message, "more than %ld scans", errors->scanLimit);
    std::longjmp(errors->jump, 1);
  }
}

// What the EXIF block of the APP1 marker says, where there is one.
ExifFacts exifFacts(j_decompress_ptr d) {
  for (jpeg_saved_marker_ptr m = d->marker_list; m != nullptr; m = m->next)
    if (m->marker == JPEG_APP0 + 1 && m->data_length >= 14 && std::memcmp(m->data, "Exif\0\0", 6) == 0)
      return readExif(m->data, m->data_length);
  return {};
}

struct JpegHeader {
  uint32_t width = 0, height = 0;
  int components = 0;
  J_COLOR_SPACE space = JCS_UNKNOWN;
  bool progressive = false;
  int orientation = 1;
  uint16_t densityX = 0, densityY = 0;
  int densityUnit = 0;
  Density exifDensity;
};

bool jpegReadHeader(j_decompress_ptr d, std::FILE *file, JpegHeader *header) {
  auto *errors = reinterpret_cast<JpegErrors *>(d->err);
  if (setjmp(errors->jump)) return false;
  jpeg_create_decompress(d);
  jpeg_stdio_src(d, file);
  jpeg_save_markers(d, JPEG_APP0 + 1, 0xFFFF);
  jpeg_save_markers(d, JPEG_APP0 + 2, 0xFFFF);  // the colour profile's pieces
  jpeg_read_header(d, TRUE);
  header->width = d->image_width;
  header->height = d->image_height;
  header->components = d->num_components;
  header->space = d->jpeg_color_space;
  header->progressive = d->progressive_mode != 0;
  const ExifFacts exif = exifFacts(d);
  header->orientation = exif.orientation;
  header->exifDensity = exif.density;
  if (d->saw_JFIF_marker) {
    header->densityUnit = d->density_unit;
    header->densityX = d->X_density;
    header->densityY = d->Y_density;
  }
  return true;
}

// The ICC profile from the APP2 markers, joined; empty without one.
bool jpegProfile(j_decompress_ptr d, std::vector<uint8_t> *profile) {
  auto *errors = reinterpret_cast<JpegErrors *>(d->err);
  JOCTET *data = nullptr;
  unsigned int size = 0;
  if (setjmp(errors->jump)) {
    std::free(data);
    return false;
  }
  if (jpeg_read_icc_profile(d, &data, &size)) profile->assign(data, data + size);
  std::free(data);
  return true;
}

bool jpegStart(j_decompress_ptr d, bool cmyk, uint64_t maxMemory) {
  auto *errors = reinterpret_cast<JpegErrors *>(d->err);
  if (setjmp(errors->jump)) return false;
  d->out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBX;
  d->mem->max_memory_to_use = static_cast<long>(std::min<uint64_t>(maxMemory, LONG_MAX));
  jpeg_start_decompress(d);
  return true;
}

bool jpegReadRow(j_decompress_ptr d, uint8_t *row) {
  auto *errors = reinterpret_cast<JpegErrors *>(d->err);
  if (setjmp(errors->jump)) return false;
  JSAMPROW rows[1] = {row};
  return jpeg_read_scanlines(d, rows, 1) == 1;
}

// CMYK as Adobe writes it (inverted), made RGB.
void cmykToRgba(const uint8_t *cmyk, uint8_t *rgba, size_t pixels) {
  for (size_t i = 0; i < pixels; ++i) {
    const unsigned k = cmyk[4 * i + 3];
    rgba[4 * i] = static_cast<uint8_t>((cmyk[4 * i] * k + 127) / 255);
    rgba[4 * i + 1] = static_cast<uint8_t>((cmyk[4 * i + 1] * k + 127) / 255);
    rgba[4 * i + 2] = static_cast<uint8_t>((cmyk[4 * i + 2] * k + 127) / 255);
    rgba[4 * i + 3] = 0xFF;
  }
}

class JpegSource : public RowSource {
 public:
  explicit JpegSource(std::FILE *file) : file_(file), buffer_(STREAM_BUFFER) {
    std::setvbuf(file_, buffer_.data(), _IOFBF, buffer_.size());
  }
  ~JpegSource() override {
    close();
    std::fclose(file_);
  }

  // Reads the header and starts the decoder; `limits` are asked the first
  // time, not again when the file is read anew.
  bool start(Limits *limits, Outcome &outcome) {
    errors_ = JpegErrors{};
    d_.err = jpeg_std_error(&errors_.manager);
    errors_.manager.error_exit = onJpegError;
    errors_.manager.emit_message = onJpegMessage;
    progress_.progress_monitor = onJpegProgress;
    d_.progress = &progress_;
    created_ = true;
    if (!jpegReadHeader(&d_, file_, &header_)) return damaged(outcome);
    if (limits != nullptr && !jpegProfile(&d_, &profile_)) return damaged(outcome);
    fileBits_ = 8 * std::max(header_.components, 1);
    const uint64_t blocks = (uint64_t{header_.width} + 7) / 8 * ((uint64_t{header_.height} + 7) / 8) *
                            static_cast<uint64_t>(std::max(header_.components, 1));
    errors_.scanLimit = static_cast<long>(std::clamp<uint64_t>(JPEG_BLOCK_VISITS / std::max<uint64_t>(blocks, 1),
                                                               JPEG_LEAST_SCAN_LIMIT, 1u << 20));
    if (limits != nullptr && !withinLimits(*limits, outcome)) return false;
    rotated_ = header_.orientation >= 5;
    width_ = static_cast<int32_t>(rotated_ ? header_.height : header_.width);
    height_ = static_cast<int32_t>(rotated_ ? header_.width : header_.height);
    cmyk_ = header_.space == JCS_CMYK || header_.space == JCS_YCCK;
    if (header_.components != 1 && header_.components != 3 && !cmyk_)
      return outcome.fail(Failure::Unsupported,
                          "JPEG of " + std::to_string(header_.components) + " colour components: not supported");
    if (!jpegStart(&d_, cmyk_, decoderMemory_)) return damaged(outcome);
    started_ = true;
    next_ = 0;
    return true;
  }

  bool readRow(uint8_t *rgba, Outcome &outcome) override {
    if (next_ >= height_) return outcome.fail(Failure::Internal, "read past the last row");
    const size_t rowBytes = static_cast<size_t>(width_) * 4u;
    if (header_.orientation != 1) {
      // Turned or flipped: the rows come out in another order, so all of them first.
      if (whole_.empty() && !readWhole(outcome)) return false;
      std::memcpy(rgba, whole_.data() + static_cast<size_t>(next_) * rowBytes, rowBytes);
    } else if (!readStored(rgba, outcome)) {
      return false;
    }
    ++next_;
    return true;
  }


  bool rewind(Outcome &outcome) override {
    if (!whole_.empty()) {
      next_ = 0;
      return true;
    }
    close();
    if (std::fseek(file_, 0, SEEK_SET) != 0) return outcome.fail(Failure::Input, "cannot read the file again");
    return start(nullptr, outcome);
  }

  // JFIF's density in inches or centimetres, else EXIF's (JFIF's unit 0
  // gives only the aspect); turned with the image.
  Density density() const override {
    Density d = header_.exifDensity;
    if (header_.densityUnit == 1 && header_.densityX != 0 && header_.densityY != 0)
      d = {double(header_.densityX), double(header_.densityY)};
    if (header_.densityUnit == 2 && header_.densityX != 0 && header_.densityY != 0)
      d = {header_.densityX * 2.54, header_.densityY * 2.54};
    return rotated_ ? Density{d.y, d.x} : d;
  }

 private:
  // --max-pixels; the input-size rule (every 8 x 8 block of the
  // component with the most takes at least one bit of its DC scan, so a byte
  // of file carries at most 512 pixels); the rows; and what the decoder
  // holds: a progressive image's coefficients (2 bytes each) until its last
  // scan, a turned image whole. libjpeg keeps within what is left.
  bool withinLimits(Limits &limits, Outcome &outcome) {
    const uint64_t w = header_.width, h = header_.height;
    if (!limits.pixels(outcome, "image", w, h)) return false;
    if (!limits.fillable(outcome, "image", w, h, w, 512)) return false;
    if (!limits.rows(outcome, w)) return false;
    const uint64_t pixels = Limits::times(w, h);
    const std::string size = std::to_string(w) + " x " + std::to_string(h) + " pixels";
    if (header_.progressive &&
        !limits.take(outcome, "a progressive JPEG image of " + size + " (its coefficients held to the last scan)",
                     Limits::times(pixels, 2u * static_cast<uint64_t>(std::max(header_.components, 1)))))
      return false;
    if (header_.orientation != 1 && !limits.take(outcome, "a turned JPEG image of " + size + " (held whole)", pixels, 4))
      return false;
    decoderMemory_ = limits.maxMemory > limits.taken() ? limits.maxMemory - limits.taken() : 0;
    return true;
  }

  // One row as stored, made RGBA.
  bool readStored(uint8_t *rgba, Outcome &outcome) {
    if (!cmyk_) return jpegReadRow(&d_, rgba) || damaged(outcome);
    row_.resize(size_t{header_.width} * 4u);
    if (!jpegReadRow(&d_, row_.data())) return damaged(outcome);
    cmykToRgba(row_.data(), rgba, header_.width);
    return true;
  }

  bool readWhole(Outcome &outcome) {
    const size_t w = header_.width, h = header_.height;
    std::vector<uint8_t> stored(w * 4u);
    whole_.assign(w * h * 4u, 0);
    const int o = header_.orientation;
    for (size_t y = 0; y < h; ++y) {
      if (!readStored(stored.data(), outcome)) {
        whole_.clear();
        return false;
      }
      for (size_t x = 0; x < w; ++x) {
        // Where the stored pixel (x, y) lands in the turned image.
        size_t tx = x, ty = y;
        switch (o) {
          case 2: tx = w - 1 - x; break;
          case 3: tx = w - 1 - x; ty = h - 1 - y; break;
          case 4: ty = h - 1 - y; break;
          case 5: tx = y; ty = x; break;
          case 6: tx = h - 1 - y; ty = x; break;
          case 7: tx = h - 1 - y; ty = w - 1 - x; break;
          case 8: tx = y; ty = w - 1 - x; break;
          default: break;
        }
        const size_t turnedWidth = o >= 5 ? h : w;
        std::memcpy(&whole_[(ty * turnedWidth + tx) * 4u], &stored[x * 4u], 4);
      }
    }
    return true;
  }

  void close() {
    if (created_) jpeg_destroy_decompress(&d_);
    created_ = false;
    started_ = false;
  }
  bool damaged(Outcome &outcome) {
    if (std::strstr(errors_.message, "scans") != nullptr && errors_.scanLimit > 0 && !errors_.endOfFile)
      return outcome.fail(Failure::TooLarge, std::string("JPEG image with ") + errors_.message + ": more work than its pixels need");
    if (std::strstr(errors_.message, "memory") != nullptr || std::strstr(errors_.message, "Backing store") != nullptr)
      return outcome.fail(Failure::TooLarge, "JPEG image needs more memory than --max-memory allows");
    if (errors_.endOfFile) return outcome.fail(Failure::Format, std::string("damaged JPEG: ") + TRUNCATED);
    return outcome.fail(Failure::Format, std::string("damaged JPEG: ") + errors_.message);
  }

  std::FILE *file_;
  std::vector<char> buffer_;
  uint64_t decoderMemory_ = uint64_t{1} << 30;  // libjpeg's own cap on what it allocates
  jpeg_decompress_struct d_{};
  jpeg_progress_mgr progress_{};
  JpegErrors errors_;
  JpegHeader header_;
  bool created_ = false, started_ = false, cmyk_ = false, rotated_ = false;
  std::vector<uint8_t> row_, whole_;
  int32_t next_ = 0;
};

// --- the writer ---

struct JpegWriteErrors {
  jpeg_error_mgr manager{};
  std::jmp_buf jump{};
  char message[JMSG_LENGTH_MAX] = "";
};

void onJpegWriteError(j_common_ptr info) {
  auto *errors = reinterpret_cast<JpegWriteErrors *>(info->err);
  info->err->format_message(info, errors->message);
  std::longjmp(errors->jump, 1);
}

bool jpegBegin(j_compress_ptr c, std::FILE *file, const ImageShape &shape, int quality) {
  auto *errors = reinterpret_cast<JpegWriteErrors *>(c->err);
  if (setjmp(errors->jump)) return false;
  jpeg_create_compress(c);
  jpeg_stdio_dest(c, file);
  c->image_width = static_cast<JDIMENSION>(shape.width);
  c->image_height = static_cast<JDIMENSION>(shape.height);
  c->input_components = 3;
  c->in_color_space = JCS_RGB;
  jpeg_set_defaults(c);
  jpeg_set_quality(c, quality, TRUE);
  if (shape.density.known()) {
    c->density_unit = 1;  // dots per inch
    c->X_density = static_cast<UINT16>(std::min(65535.0, shape.density.x + 0.5));
    c->Y_density = static_cast<UINT16>(std::min(65535.0, shape.density.y + 0.5));
  }
  jpeg_start_compress(c, TRUE);
  if (!shape.profile.empty())
    jpeg_write_icc_profile(c, shape.profile.data(), static_cast<unsigned int>(shape.profile.size()));
  return true;
}

bool jpegWriteRow(j_compress_ptr c, uint8_t *rgb) {
  auto *errors = reinterpret_cast<JpegWriteErrors *>(c->err);
  if (setjmp(errors->jump)) return false;
  JSAMPROW rows[1] = {rgb};
  jpeg_write_scanlines(c, rows, 1);
  return true;
}

bool jpegFinish(j_compress_ptr c) {
  auto *errors = reinterpret_cast<JpegWriteErrors *>(c->err);
  if (setjmp(errors->jump)) return false;
  jpeg_finish_compress(c);
  return true;
}

class JpegSink : public RowSink {
 public:
  JpegSink(std::FILE *file, int quality, Limits *limits) : file_(file), quality_(quality), limits_(limits) {}
  ~JpegSink() override {
    if (created_) jpeg_destroy_compress(&c_);
  }
  bool begin(const ImageShape &shape, Outcome &outcome) override {
    shape_ = shape;
    c_.err = jpeg_std_error(&errors_.manager);
    errors_.manager.error_exit = onJpegWriteError;
    created_ = true;
    if (shape.width > JPEG_MAX_DIMENSION || shape.height > JPEG_MAX_DIMENSION)
      return outcome.fail(Failure::TooLarge, "image of " + std::to_string(shape.width) + " x " +
                                                 std::to_string(shape.height) + " pixels is larger than a JPEG can be (" +
                                                 std::to_string(JPEG_MAX_DIMENSION) + " x " +
                                                 std::to_string(JPEG_MAX_DIMENSION) + ")");
    if (limits_ != nullptr && !limits_->rows(outcome, static_cast<uint64_t>(shape.width))) return false;
    rgb_.resize(static_cast<size_t>(shape.width) * 3u);
    if (!jpegBegin(&c_, file_, shape, quality_)) return failed(outcome);
    return true;
  }
  bool writeRow(const uint8_t *row, Outcome &outcome) override {
    rowToRgb(shape_, row, rgb_.data());
    return jpegWriteRow(&c_, rgb_.data()) || failed(outcome);
  }
  bool finish(Outcome &outcome) override { return jpegFinish(&c_) || failed(outcome); }
  bool carriesProfile() const override { return true; }

 private:
  bool failed(Outcome &outcome) {
    return outcome.fail(Failure::Output, std::string("cannot write the JPEG: ") + errors_.message);
  }
  std::FILE *file_;
  int quality_;
  Limits *limits_;
  jpeg_compress_struct c_{};
  JpegWriteErrors errors_;
  bool created_ = false;
  ImageShape shape_;
  std::vector<uint8_t> rgb_;
};

}  // namespace

std::unique_ptr<RowSource> openJpegSource(std::FILE *file, Limits &limits, Outcome &outcome) {
  auto source = std::make_unique<JpegSource>(file);
  if (!source->start(&limits, outcome)) return nullptr;
  return source;
}

std::unique_ptr<RowSink> makeJpegSink(std::FILE *file, int quality, Limits *limits) {
  return std::make_unique<JpegSink>(file, quality, limits);
}

}  // namespace host
