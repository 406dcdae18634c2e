// Netpbm formats: a reader of PBM, PGM and PPM (plain and raw) and PAM, with
// any maxval up to 65535, and writers of raw PBM, PGM, PPM and RGB PAM.
// Grey and bilevel output takes the luma of each colour.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "host/formats/codecs.h"
#include "host/formats/pixels.h"

namespace host {

namespace {

class PnmSource : public RowSource {
  // The digit after 'P': the plain (text) forms, their raw forms, and PAM.
  enum Magic { PLAIN_PBM = 1, PLAIN_PGM, PLAIN_PPM, RAW_PBM, RAW_PGM, RAW_PPM, PAM };

 public:
  explicit PnmSource(std::FILE *file) : file_(file), buffer_(STREAM_BUFFER) {
    std::setvbuf(file_, buffer_.data(), _IOFBF, buffer_.size());
  }
  ~PnmSource() override { std::fclose(file_); }

  bool start(Limits &limits, Outcome &outcome) {
    int c0 = std::getc(file_), c1 = std::getc(file_);
    if (c0 != 'P' || c1 < '1' || c1 > '7') return malformed(outcome, "bad magic number");
    type_ = static_cast<Magic>(c1 - '0');
    uint64_t width = 0, height = 0, maxval = 1;
    if (type_ == PAM) {
      if (!readPamHeader(width, height, maxval, outcome)) return false;
    } else {
      if (!number(width, outcome) || !number(height, outcome)) return false;
      if (type_ != PLAIN_PBM && type_ != RAW_PBM && !number(maxval, outcome)) return false;
      channels_ = (type_ == PLAIN_PPM || type_ == RAW_PPM) ? 3 : 1;
      bilevel_ = type_ == PLAIN_PBM || type_ == RAW_PBM;
      blackIsOne_ = bilevel_;
      if (binary()) {
        // Exactly one whitespace byte ends a raw header.
        int c = std::getc(file_);
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return malformed(outcome, "bad header");
      }
    }
    if (width == 0 || height == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF)
      return malformed(outcome, "bad image size");
    if (maxval == 0 || maxval > 65535) return malformed(outcome, "bad maxval " + std::to_string(maxval));
    if (!limits.pixels(outcome, "image", width, height)) return false;
    width_ = static_cast<int32_t>(width);
    height_ = static_cast<int32_t>(height);
    maxval_ = static_cast<uint32_t>(maxval);
    fileBits_ = type_ == PLAIN_PBM || type_ == RAW_PBM ? 1 : static_cast<int>(channels_) * (maxval_ > 255 ? 16 : 8);
    long at = std::ftell(file_);
    if (at < 0) return outcome.fail(Failure::Input, "cannot read the file");
    dataOffset_ = at;
    // A row takes at least this many bytes of the file (a plain sample at
    // least one character), so an image the file cannot hold is refused
    // before anything is allocated for it. Dividing keeps the check from
    // wrapping at sizes near the largest --max-pixels.
    uint64_t leastRowBytes = width * channels_;
    if (binary()) {
      const uint64_t sampleBytes = maxval_ > 255 ? 2 : 1;
      rowBytes_ = type_ == RAW_PBM ? (width + 7) / 8 : width * channels_ * sampleBytes;
      leastRowBytes = rowBytes_;
    }
    struct stat status {};
    if (::fstat(::fileno(file_), &status) != 0) return outcome.fail(Failure::Input, "cannot read the file");
    const uint64_t fileSize = static_cast<uint64_t>(status.st_size);
    const uint64_t left = fileSize > static_cast<uint64_t>(at) ? fileSize - static_cast<uint64_t>(at) : 0;
    if (leastRowBytes > left / height)
      return outcome.fail(Failure::Format, std::string("damaged ") + kindLabel() + ": " + TRUNCATED);
    if (!limits.rows(outcome, width)) return false;
    if (binary()) raw_.resize(static_cast<size_t>(rowBytes_));
    return true;
  }

  bool readRgbRow(uint8_t *rgb, Outcome &outcome) override {
    // Raw 8-bit RGB rows are already what is wanted.
    if (type_ != RAW_PPM || maxval_ != 255) return RowSource::readRgbRow(rgb, outcome);
    if (next_ >= height_) return outcome.fail(Failure::Internal, "read past the last row");
    ++next_;
    if (std::fread(rgb, 1, raw_.size(), file_) != raw_.size())
      return outcome.fail(Failure::Format, std::string("damaged ") + kindLabel() + ": " + TRUNCATED);
    return true;
  }

  bool readRow(uint8_t *rgba, Outcome &outcome) override {
    if (next_ >= height_) return outcome.fail(Failure::Internal, "read past the last row");
    ++next_;
    const size_t w = static_cast<size_t>(width_);
    uint32_t sample[4] = {0, 0, 0, maxval_};
    if (binary() && std::fread(raw_.data(), 1, raw_.size(), file_) != raw_.size())
      return outcome.fail(Failure::Format, std::string("damaged ") + kindLabel() + ": " + TRUNCATED);
    if (type_ >= 5 && maxval_ == 255 && !bilevel_) {
      // The common rows: bytes that need no scaling and no check.
      if (channels_ == 3) return rgbToRgba(raw_.data(), rgba, w), true;
      if (channels_ == 1) return greyToRgba(raw_.data(), rgba, w), true;
      if (channels_ == 4) return std::memcpy(rgba, raw_.data(), 4 * w), true;
    }
    const bool wide = maxval_ > 255;
    for (size_t x = 0; x < w; ++x) {
      for (unsigned k = 0; k < channels_; ++k) {
        if (type_ == RAW_PBM) {
          sample[k] = (unsigned{raw_[x / 8]} >> (7 - x % 8)) & 1u;
        } else if (binary()) {
          size_t i = x * channels_ + k;
          sample[k] = wide ? (uint32_t{raw_[2 * i]} << 8 | raw_[2 * i + 1]) : raw_[i];
        } else if (type_ == PLAIN_PBM) {
          if (!bit(sample[k], outcome)) return false;
        } else {
          uint64_t v = 0;
          if (!number(v, outcome, true)) return false;
          sample[k] = static_cast<uint32_t>(v > 0xFFFFFFFFu ? 0xFFFFFFFFu : v);
        }
        if (sample[k] > maxval_) return malformed(outcome, "sample above maxval");
      }
      uint8_t *out = rgba + 4 * x;
      if (bilevel_ && blackIsOne_) {
        uint8_t v = sample[0] ? 0 : 255;
        out[0] = out[1] = out[2] = v;
        out[3] = 255;
        continue;
      }
      const bool grey = channels_ - (alpha_ ? 1 : 0) == 1;
      out[0] = scale(sample[0]);
      out[1] = grey ? out[0] : scale(sample[1]);
      out[2] = grey ? out[0] : scale(sample[2]);
      out[3] = alpha_ ? scale(sample[channels_ - 1]) : 255;
    }
    return true;
  }

  bool rewind(Outcome &outcome) override {
    if (std::fseek(file_, dataOffset_, SEEK_SET) != 0) return outcome.fail(Failure::Input, "cannot read the file again");
    next_ = 0;
    return true;
  }

 private:
  // Samples stored as bytes: the raw forms and PAM.
  bool binary() const { return type_ >= RAW_PBM; }
  const char *kindLabel() const {
    switch (type_) {
      case PLAIN_PBM: case RAW_PBM: return "PBM";
      case PLAIN_PGM: case RAW_PGM: return "PGM";
      case PAM: return "PAM";
      default: return "PPM";
    }
  }
  bool malformed(Outcome &outcome, const std::string &why) {
    return outcome.fail(Failure::Format, std::string("damaged ") + kindLabel() + ": " + why);
  }
  uint8_t scale(uint32_t v) const {
    return maxval_ == 255 ? static_cast<uint8_t>(v) : static_cast<uint8_t>((v * 255u + maxval_ / 2u) / maxval_);
  }

  // Skips white space and comments; returns the next byte (or EOF).
  int skip() {
    for (;;) {
      int c = std::getc(file_);
      if (c == '#') {
        while (c != '\n' && c != '\r' && c != EOF) c = std::getc(file_);
        continue;
      }
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') continue;
      return c;
    }
  }

  bool number(uint64_t &value, Outcome &outcome, bool inPixels = false) {
    int c = skip();
    if (c == EOF && inPixels) return outcome.fail(Failure::Format, std::string("damaged ") + kindLabel() + ": " + TRUNCATED);
    if (c < '0' || c > '9') return malformed(outcome, inPixels ? "bad sample" : "bad header");
    value = 0;
    while (c >= '0' && c <= '9') {
      value = value * 10 + static_cast<unsigned>(c - '0');
      if (value > 0xFFFFFFFFu) return malformed(outcome, "number too large");
      c = std::getc(file_);
    }
    if (c != EOF) std::ungetc(c, file_);
    return true;
  }

  bool bit(uint32_t &value, Outcome &outcome) {
    int c = skip();
    if (c == EOF) return outcome.fail(Failure::Format, std::string("damaged PBM: ") + TRUNCATED);
    if (c != '0' && c != '1') return malformed(outcome, "bad sample");
    value = static_cast<uint32_t>(c - '0');
    return true;
  }

  bool readPamHeader(uint64_t &width, uint64_t &height, uint64_t &maxval, Outcome &outcome) {
    uint64_t depth = 0;
    std::string tuple;
    bool haveWidth = false, haveHeight = false, haveDepth = false, haveMaxval = false;
    char line[256];
    for (int lines = 0;; ++lines) {
      if (lines > 1000 || std::fgets(line, sizeof line, file_) == nullptr) return malformed(outcome, "bad header");
      char key[32] = "";
      char rest[200] = "";
      if (line[0] == '#' || std::sscanf(line, "%31s %199[^\n]", key, rest) < 1) continue;
      if (std::strcmp(key, "ENDHDR") == 0) break;
      // strtoull, unlike scanf, says what a number too large for it gives.
      char *end = nullptr;
      errno = 0;
      const unsigned long long v = std::strtoull(rest, &end, 10);
      const bool numeric = end != rest && errno == 0 && v <= 0xFFFFFFFFull;
      if (std::strcmp(key, "WIDTH") == 0 && numeric) width = v, haveWidth = true;
      else if (std::strcmp(key, "HEIGHT") == 0 && numeric) height = v, haveHeight = true;
      else if (std::strcmp(key, "DEPTH") == 0 && numeric) depth = v, haveDepth = true;
      else if (std::strcmp(key, "MAXVAL") == 0 && numeric) maxval = v, haveMaxval = true;
      else if (std::strcmp(key, "TUPLTYPE") == 0) tuple = rest;
      else return malformed(outcome, "bad header line");
    }
    if (!haveWidth || !haveHeight || !haveDepth || !haveMaxval) return malformed(outcome, "header field missing");
    if (depth < 1 || depth > 4) return malformed(outcome, "unsupported depth " + std::to_string(depth));
    while (!tuple.empty() && (tuple.back() == ' ' || tuple.back() == '\r')) tuple.pop_back();
    channels_ = static_cast<unsigned>(depth);
    alpha_ = depth == 2 || depth == 4;
    hasAlpha_ = alpha_;
    if (tuple.rfind("BLACKANDWHITE", 0) == 0) bilevel_ = true;  // 0 is black, as in any PAM
    if ((tuple == "RGB" && depth != 3) || (tuple == "RGB_ALPHA" && depth != 4) ||
        (tuple == "GRAYSCALE" && depth != 1) || (tuple == "GRAYSCALE_ALPHA" && depth != 2))
      return malformed(outcome, "tuple type " + tuple + " does not match depth " + std::to_string(depth));
    return true;
  }

  std::FILE *file_;
  std::vector<char> buffer_;  // the stream's, until it is closed
  Magic type_ = PLAIN_PBM;
  unsigned channels_ = 1;
  bool alpha_ = false, bilevel_ = false, blackIsOne_ = false;
  uint32_t maxval_ = 255;
  long dataOffset_ = 0;
  uint64_t rowBytes_ = 0;
  std::vector<uint8_t> raw_;
  int32_t next_ = 0;
};

class PnmSink : public RowSink {
 public:
  PnmSink(std::FILE *file, FileKind kind, bool dither, Limits *limits)
      : file_(file), kind_(kind), dither_(dither), limits_(limits) {}

  bool takesBgr() const override { return true; }

  bool begin(const ImageShape &shape, Outcome &outcome) override {
    shape_ = shape;
    if (limits_ != nullptr && !limits_->rows(outcome, static_cast<uint64_t>(shape.width))) return false;
    const std::string size = std::to_string(shape.width) + " " + std::to_string(shape.height);
    std::string head;
    size_t rowBytes = static_cast<size_t>(shape.width);
    switch (kind_) {
      case FileKind::Pbm: head = "P4\n" + size + "\n"; rowBytes = (rowBytes + 7) / 8; break;
      case FileKind::Pgm: head = "P5\n" + size + "\n255\n"; break;
      case FileKind::Pam:
        head = "P7\nWIDTH " + std::to_string(shape.width) + "\nHEIGHT " + std::to_string(shape.height) +
               "\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n";
        rowBytes *= 3;
        break;
      default: head = "P6\n" + size + "\n255\n"; rowBytes *= 3; break;
    }
    rgb_.resize(static_cast<size_t>(shape.width) * 3u);
    rowBytes_ = rowBytes;
    // Filled as it goes: never zeroed first.
    block_.reset(new uint8_t[std::max(STREAM_BUFFER, head.size() + rowBytes)]);
    blockSize_ = std::max(STREAM_BUFFER, head.size() + rowBytes);
    std::memcpy(block_.get(), head.data(), head.size());
    fill_ = head.size();
    if (kind_ == FileKind::Pbm && dither_) {
      error_.assign(static_cast<size_t>(shape.width) + 2, 0);
      nextError_.assign(static_cast<size_t>(shape.width) + 2, 0);
    }
    return true;
  }

  bool writeRow(const uint8_t *row, Outcome &outcome) override {
    const size_t w = static_cast<size_t>(shape_.width);
    if (fill_ + rowBytes_ > blockSize_ && !flush(outcome)) return false;
    uint8_t *out = block_.get() + fill_;
    fill_ += rowBytes_;
    if (kind_ == FileKind::Ppm || kind_ == FileKind::Pam) {
      rowToRgb(shape_, row, out);
      return true;
    }
    rowToRgb(shape_, row, rgb_.data());
    if (kind_ == FileKind::Pbm) {
      std::memset(out, 0, rowBytes_);
      if (dither_) {
        ditherRow(w, out);
      } else {
        for (size_t x = 0; x < w; ++x)
          if (luma(rgb_[3 * x], rgb_[3 * x + 1], rgb_[3 * x + 2]) < 128) out[x / 8] |= static_cast<uint8_t>(0x80u >> (x % 8));
      }
    } else {
      for (size_t x = 0; x < w; ++x) out[x] = luma(rgb_[3 * x], rgb_[3 * x + 1], rgb_[3 * x + 2]);
    }
    return true;
  }

  bool finish(Outcome &outcome) override { return flush(outcome); }

 private:
  // Rows go out in blocks of about STREAM_BUFFER bytes.
  bool flush(Outcome &outcome) {
    if (fill_ != 0 && std::fwrite(block_.get(), 1, fill_, file_) != fill_) return failed(outcome);
    fill_ = 0;
    return true;
  }

  bool failed(Outcome &outcome) {
    return outcome.fail(Failure::Output, std::string("cannot write: ") + std::strerror(errno));
  }

  // Black or white by Floyd-Steinberg error diffusion of the grey level
  // (errors x16, one pixel of margin on each side).
  void ditherRow(size_t w, uint8_t *out) {
    std::fill(nextError_.begin(), nextError_.end(), 0);
    for (size_t x = 0; x < w; ++x) {
      const int wanted = luma(rgb_[3 * x], rgb_[3 * x + 1], rgb_[3 * x + 2]) + (error_[x + 1] + 8) / 16;
      const int got = wanted < 128 ? 0 : 255;
      if (got == 0) out[x / 8] |= static_cast<uint8_t>(0x80u >> (x % 8));
      const int32_t error = wanted - got;
      error_[x + 2] += error * 7;
      nextError_[x] += error * 3;
      nextError_[x + 1] += error * 5;
      nextError_[x + 2] += error;
    }
    std::swap(error_, nextError_);
  }

  std::FILE *file_;
  FileKind kind_;
  bool dither_;
  Limits *limits_;
  std::vector<int32_t> error_, nextError_;
  ImageShape shape_;
  size_t rowBytes_ = 0;
  std::vector<uint8_t> rgb_;
  std::unique_ptr<uint8_t[]> block_;
  size_t blockSize_ = 0, fill_ = 0;
};

}  // namespace

std::unique_ptr<RowSource> openPnmSource(std::FILE *file, Limits &limits, Outcome &outcome) {
  auto source = std::make_unique<PnmSource>(file);
  if (!source->start(limits, outcome)) return nullptr;
  return source;
}

std::unique_ptr<RowSink> makePnmSink(std::FILE *file, FileKind kind, bool dither, Limits *limits) {
  return std::make_unique<PnmSink>(file, kind, dither, limits);
}

}  // namespace host
