// Windows BMP: a reader for uncompressed and bit-field images of 1 to 32 bits
// per pixel (Windows and OS/2 headers, bottom-up and top-down) and for
// run-length compressed ones (RLE8, RLE4), and a writer
// of bottom-up 1-, 4-, 8- and 24-bit images. The writer places each row at
// its own offset, so rows arriving top row first need no buffering.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "host/formats/codecs.h"
#include "host/formats/pixel_packing.h"
#include "host/formats/pixels.h"

namespace host {

namespace {

uint32_t le16(const uint8_t *p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8; }
uint32_t le32(const uint8_t *p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
void put16(uint8_t *p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t *p, uint32_t v) {
  put16(p, v);
  put16(p + 2, v >> 16);
}

// One colour channel of a bit-field pixel.
struct Channel {
  uint32_t mask = 0;
  int shift = 0;
  uint32_t maximum = 0;
  void set(uint32_t m) {
    mask = m;
    shift = 0;
    if (m == 0) return;
    while (((m >> shift) & 1u) == 0) ++shift;
    maximum = m >> shift;
  }
  bool contiguous() const { return mask == 0 || ((maximum + 1) & maximum) == 0; }
  uint8_t take(uint32_t pixel) const {
    if (mask == 0) return 0;
    uint64_t v = (pixel & mask) >> shift;
    return static_cast<uint8_t>((v * 255u + maximum / 2u) / maximum);
  }
};

class BmpSource : public RowSource {
 public:
  explicit BmpSource(std::FILE *file) : file_(file), buffer_(STREAM_BUFFER) {
    std::setvbuf(file_, buffer_.data(), _IOFBF, buffer_.size());
  }
  ~BmpSource() override { std::fclose(file_); }

  bool start(Limits &limits, Outcome &outcome) {
    struct stat status {};
    if (::fstat(::fileno(file_), &status) != 0) return outcome.fail(Failure::Input, "cannot read the file");
    const uint64_t fileSize = static_cast<uint64_t>(status.st_size);
    Header header;
    if (!readHeader(header, outcome)) return false;
    if (!limits.pixels(outcome, "image", static_cast<uint64_t>(width_), static_cast<uint64_t>(height_))) return false;
    if (bits_ == 16 || bits_ == 32) {
      if (!readMasks(header, outcome)) return false;
    } else if (bits_ <= 8 && !readPalette(header, fileSize, outcome)) {
      return false;
    }
    stride_ = (static_cast<uint64_t>(width_) * static_cast<uint64_t>(bits_) + 31u) / 32u * 4u;
    rowBytes_ = (static_cast<uint64_t>(width_) * static_cast<uint64_t>(bits_) + 7u) / 8u;
    if (dataOffset_ < 14u + header.size) return malformed(outcome, "pixel data offset points into the header");
    next_ = 0;
    // What the file holds bounds the image before anything is sized by it.
    if (rle_) {
      if (dataOffset_ >= fileSize) return outcome.fail(Failure::Format, std::string("damaged BMP: ") + TRUNCATED);
      // A two-byte code fills a run of at most 255 pixels, or ends its row.
      const uint64_t w = static_cast<uint64_t>(width_);
      if (!limits.fillable(outcome, "image", w, static_cast<uint64_t>(height_), w, std::max<uint64_t>(w, 255) / 2 + 1))
        return false;
    } else {
      const uint64_t end = dataOffset_ + stride_ * (static_cast<uint64_t>(height_) - 1u) + rowBytes_;
      if (end > fileSize) return outcome.fail(Failure::Format, std::string("damaged BMP: ") + TRUNCATED);
    }
    if (!limits.rows(outcome, static_cast<uint64_t>(width_))) return false;
    if (!readProfile(header, fileSize, limits, outcome)) return false;
    if (bits_ <= 8) indices_.resize(static_cast<size_t>(width_));
    if (rle_) return readRuns(fileSize, limits, outcome);
    raw_.resize(static_cast<size_t>(rowBytes_));
    return true;
  }

  // What the headers say, checked.
  struct Header {
    uint32_t size = 0, compression = 0, colours = 0;
    uint64_t paletteAt = 0;
    size_t entrySize = 4;
    uint8_t bytes[124] = {};
  };

  bool readHeader(Header &header, Outcome &outcome) {
    uint8_t head[14 + 124] = {};
    size_t got = std::fread(head, 1, sizeof head, file_);
    if (got < 14 + 12) return malformed(outcome, "file ends inside the header");
    dataOffset_ = le32(head + 10);
    header.size = le32(head + 14);
    const uint32_t headerSize = header.size;
    if (headerSize != 12 && headerSize != 40 && headerSize != 52 && headerSize != 56 &&
        headerSize != 64 && headerSize != 108 && headerSize != 124)
      return malformed(outcome, "unknown header size " + std::to_string(headerSize));
    if (got < 14 + headerSize) return malformed(outcome, "file ends inside the header");
    std::memcpy(header.bytes, head + 14, headerSize);
    const uint8_t *h = header.bytes;
    int64_t width, height;
    uint32_t planes;
    header.paletteAt = 14 + uint64_t{headerSize};
    if (headerSize == 12) {  // OS/2 core header
      width = le16(h + 4);
      height = le16(h + 6);
      planes = le16(h + 8);
      bits_ = static_cast<int>(le16(h + 10));
      header.entrySize = 3;
    } else {
      width = static_cast<int32_t>(le32(h + 4));
      height = static_cast<int32_t>(le32(h + 8));
      planes = le16(h + 12);
      bits_ = static_cast<int>(le16(h + 14));
      header.compression = le32(h + 16);
      header.colours = le32(h + 32);
      const uint32_t perMetreX = le32(h + 24), perMetreY = le32(h + 28);
      if (perMetreX != 0 && perMetreY != 0)
        density_ = {perInchFromPerMetre(perMetreX), perInchFromPerMetre(perMetreY)};
    }
    fileBits_ = bits_;
    filePalette_ = bits_ <= 8;
    const uint32_t compression = header.compression;
    if (planes != 1) return malformed(outcome, "planes field is not 1");
    if (bits_ != 1 && bits_ != 4 && bits_ != 8 && bits_ != 16 && bits_ != 24 && bits_ != 32)
      return malformed(outcome, "bad bits per pixel " + std::to_string(bits_));
    rle_ = compression == 1 || compression == 2;
    if ((compression == 1 && bits_ != 8) || (compression == 2 && bits_ != 4))
      return malformed(outcome, "run-length compression " + std::to_string(compression) + " at " +
                                    std::to_string(bits_) + " bits per pixel");
    if (rle_ && height < 0) return malformed(outcome, "a run-length compressed image cannot be top-down");
    if (compression == 4 || compression == 5)
      return outcome.fail(Failure::Unsupported, "BMP holding JPEG or PNG data: not supported");
    const bool bitFields = compression == 3 || compression == 6;
    if (compression != 0 && !bitFields && !rle_)
      return malformed(outcome, "unknown compression " + std::to_string(compression));
    if (bitFields && bits_ != 16 && bits_ != 32)
      return malformed(outcome, "bit fields need 16 or 32 bits per pixel");
    if (width <= 0 || height == 0 || height == INT32_MIN)
      return malformed(outcome, "bad image size");
    bottomUp_ = height > 0;
    if (height < 0) height = -height;
    width_ = static_cast<int32_t>(width);
    height_ = static_cast<int32_t>(height);
    return true;
  }

  // A version-5 header's embedded profile ("MBED"), placed from the start
  // of that header; one that lies outside the file is left out.
  bool readProfile(const Header &header, uint64_t fileSize, Limits &limits, Outcome &outcome) {
    constexpr uint32_t EMBEDDED = 0x4D424544;  // 'MBED'
    if (header.size < 124 || le32(header.bytes + 56) != EMBEDDED) return true;
    const uint64_t at = 14u + uint64_t{le32(header.bytes + 112)}, size = le32(header.bytes + 116);
    if (size == 0 || at > fileSize || size > fileSize - at) return true;
    if (!limits.take(outcome, "a colour profile of " + std::to_string(size) + " bytes", size)) return false;
    profile_.resize(static_cast<size_t>(size));
    if (::fseeko(file_, static_cast<off_t>(at), SEEK_SET) != 0 || std::fread(profile_.data(), 1, profile_.size(), file_) != profile_.size())
      profile_.clear();
    return true;
  }

  Density density() const override { return density_; }

  // The colour masks of a 16- or 32-bit image: from the header, after it,
  // or the defaults.
  bool readMasks(Header &header, Outcome &outcome) {
    const uint32_t compression = header.compression;
    if (compression == 3 || compression == 6) {
      uint8_t masks[16] = {};
      if (header.size >= 52) {
        std::memcpy(masks, header.bytes + 40, header.size >= 56 ? 16 : 12);
      } else {
        size_t n = compression == 6 ? 16 : 12;
        if (std::fseek(file_, 14 + 40, SEEK_SET) != 0 || std::fread(masks, 1, n, file_) != n)
          return malformed(outcome, "file ends inside the colour masks");
        header.paletteAt += n;
      }
      red_.set(le32(masks));
      green_.set(le32(masks + 4));
      blue_.set(le32(masks + 8));
      alpha_.set(header.size >= 56 || compression == 6 ? le32(masks + 12) : 0);
    } else if (bits_ == 16) {
      red_.set(0x7C00);
      green_.set(0x03E0);
      blue_.set(0x001F);
    } else {
      red_.set(0x00FF0000);
      green_.set(0x0000FF00);
      blue_.set(0x000000FF);
    }
    if (!red_.contiguous() || !green_.contiguous() || !blue_.contiguous() || !alpha_.contiguous())
      return malformed(outcome, "colour masks are not contiguous");
    hasAlpha_ = alpha_.mask != 0;
    return true;
  }

  // The palette of an image of 8 bits or fewer: at most 256 entries, so it
  // is part of what any conversion holds.
  bool readPalette(const Header &header, uint64_t fileSize, Outcome &outcome) {
    const uint32_t most = 1u << bits_;
    uint32_t colours = header.colours;
    if (colours == 0) colours = most;
    if (colours > 256) return malformed(outcome, "palette of " + std::to_string(colours) + " colours");
    if (colours > most) colours = most;
    const size_t entry = header.entrySize;
    uint8_t raw[256 * 4];
    const size_t length = colours * entry;
    if (header.paletteAt + length > fileSize || std::fseek(file_, static_cast<long>(header.paletteAt), SEEK_SET) != 0 ||
        std::fread(raw, 1, length, file_) != length)
      return malformed(outcome, "file ends inside the palette");
    palette_.assign(256, Rgb{});
    for (uint32_t i = 0; i < colours; ++i) palette_[i] = Rgb{raw[i * entry + 2], raw[i * entry + 1], raw[i * entry]};
    return true;
  }

  // Run-length data runs bottom row first, and a row is found only by
  // reading the rows before it: the compressed data is read whole (it is
  // the file's size) and one scan notes where each row starts, so that rows
  // can then be decoded top row first, one at a time.
  bool readRuns(uint64_t fileSize, Limits &limits, Outcome &outcome) {
    const uint64_t held = fileSize - dataOffset_;
    if (!limits.take(outcome, "the run-length data held whole", held)) return false;
    // A row start for each two-byte code at most, and no more than there are rows.
    const uint64_t starts = std::min<uint64_t>(held / 2, static_cast<uint64_t>(height_)) + 1;
    if (!limits.take(outcome, "the row starts of the run-length data", starts, sizeof(RowStart))) return false;
    rowStart_.reserve(static_cast<size_t>(starts));
    runs_.resize(static_cast<size_t>(held));
    if (::fseeko(file_, static_cast<off_t>(dataOffset_), SEEK_SET) != 0 ||
        std::fread(runs_.data(), 1, runs_.size(), file_) != runs_.size())
      return outcome.fail(Failure::Format, std::string("damaged BMP: ") + TRUNCATED);
    // Only rows that some run starts are noted, so this list grows with the
    // file, not with the height its header claims.
    rowStart_.clear();
    rowStart_.push_back(RowStart{0, 0, 0});
    size_t at = 0;
    uint64_t x = 0, y = 0;
    const uint64_t height = static_cast<uint64_t>(height_), width = static_cast<uint64_t>(width_);
    while (y < height) {
      if (at + 2 > runs_.size()) return outcome.fail(Failure::Format, std::string("damaged BMP: ") + TRUNCATED);
      const uint8_t count = runs_[at], value = runs_[at + 1];
      at += 2;
      if (count != 0) {
        x += count;
      } else if (value == 0) {  // end of line
        x = 0;
        if (++y < height) rowStart_.push_back(RowStart{at, 0, static_cast<uint32_t>(y)});
      } else if (value == 1) {  // end of bitmap
        break;
      } else if (value == 2) {  // move right and up
        if (at + 2 > runs_.size()) return outcome.fail(Failure::Format, std::string("damaged BMP: ") + TRUNCATED);
        x += runs_[at];
        const uint8_t up = runs_[at + 1];
        at += 2;
        if (up != 0) {
          y += up;
          if (y < height) rowStart_.push_back(RowStart{at, static_cast<uint32_t>(std::min(x, width)), static_cast<uint32_t>(y)});
        }
      } else {  // `value` literal pixels, padded to a whole number of words
        const size_t bytes = bits_ == 8 ? value : (value + 1u) / 2u;
        at += bytes + (bytes & 1u);
        x += value;
      }
    }
    return true;
  }

  // Decodes one row (0 is the bottom); pixels no run reaches keep index 0.
  void decodeRun(uint64_t row) {
    std::fill(indices_.begin(), indices_.end(), uint8_t{0});
    const auto found = std::lower_bound(rowStart_.begin(), rowStart_.end(), row,
                                        [](const RowStart &r, uint64_t y) { return r.row < y; });
    if (found == rowStart_.end() || found->row != row) return;  // no run reaches it
    const RowStart start = *found;
    const uint64_t w = static_cast<uint64_t>(width_);
    uint64_t x = start.x;
    auto put = [&](uint8_t index) {
      if (x < w) indices_[static_cast<size_t>(x)] = index;
      ++x;
    };
    for (size_t at = start.at; at + 2 <= runs_.size();) {
      const uint8_t count = runs_[at], value = runs_[at + 1];
      at += 2;
      if (count != 0) {
        const uint8_t high = bits_ == 8 ? value : static_cast<uint8_t>(value >> 4);
        const uint8_t low = bits_ == 8 ? value : static_cast<uint8_t>(value & 15);
        for (unsigned i = 0; i < count && x < w; ++i) put(i % 2 ? low : high);
        if (x >= w) x += count;  // only the position matters past the edge
      } else if (value == 0 || value == 1) {
        return;
      } else if (value == 2) {
        if (at + 2 > runs_.size() || runs_[at + 1] != 0) return;
        x += runs_[at];
        at += 2;
      } else {
        const size_t bytes = bits_ == 8 ? value : (value + 1u) / 2u;
        for (unsigned i = 0; i < value && at + i / (bits_ == 8 ? 1 : 2) < runs_.size() && x < w; ++i) {
          const uint8_t b = runs_[at + (bits_ == 8 ? i : i / 2)];
          put(bits_ == 8 ? b : i % 2 ? static_cast<uint8_t>(b & 15) : static_cast<uint8_t>(b >> 4));
        }
        at += bytes + (bytes & 1u);
      }
    }
  }

  bool readRow(uint8_t *rgba, Outcome &outcome) override {
    if (next_ >= height_) return outcome.fail(Failure::Internal, "read past the last row");
    const uint64_t row = bottomUp_ ? static_cast<uint64_t>(height_ - 1 - next_) : static_cast<uint64_t>(next_);
    if (rle_) {
      ++next_;
      decodeRun(row);
      indicesToRgba(rgba);
      return true;
    }
    if (::fseeko(file_, static_cast<off_t>(dataOffset_ + row * stride_), SEEK_SET) != 0 ||
        std::fread(raw_.data(), 1, raw_.size(), file_) != raw_.size())
      return outcome.fail(Failure::Format, std::string("damaged BMP: ") + TRUNCATED);
    ++next_;
    const size_t w = static_cast<size_t>(width_);
    const uint8_t *p = raw_.data();
    if (bits_ <= 8) {
      unpackIndices(p, bits_, w, indices_.data());
      indicesToRgba(rgba);
      return true;
    }
    for (size_t x = 0; x < w; ++x) {
      uint8_t *out = rgba + 4 * x;
      if (bits_ == 24) {
        out[0] = p[3 * x + 2];
        out[1] = p[3 * x + 1];
        out[2] = p[3 * x];
        out[3] = 0xFF;
      } else {
        uint32_t pixel = bits_ == 16 ? le16(p + 2 * x) : le32(p + 4 * x);
        out[0] = red_.take(pixel);
        out[1] = green_.take(pixel);
        out[2] = blue_.take(pixel);
        out[3] = alpha_.mask != 0 ? alpha_.take(pixel) : 0xFF;
      }
    }
    return true;
  }

  bool rewind(Outcome &) override {
    next_ = 0;
    return true;
  }

 private:
  bool malformed(Outcome &outcome, const std::string &why) {
    return outcome.fail(Failure::Format, "damaged BMP: " + why);
  }

  void indicesToRgba(uint8_t *rgba) const {
    for (size_t x = 0; x < indices_.size(); ++x) {
      const Rgb &c = palette_[indices_[x]];
      rgba[4 * x] = c.r;
      rgba[4 * x + 1] = c.g;
      rgba[4 * x + 2] = c.b;
      rgba[4 * x + 3] = 0xFF;
    }
  }

  static constexpr size_t NO_ROW = SIZE_MAX;
  // One for each row a code starts: 16 bytes, counted against the budget.
  struct RowStart {
    size_t at = NO_ROW;  // into runs_
    uint32_t x = 0;      // where the row's first run begins, at most the width
    uint32_t row = 0;    // 0 is the bottom
  };
  bool rle_ = false;
  std::vector<uint8_t> runs_;
  std::vector<RowStart> rowStart_;

  std::FILE *file_;
  std::vector<char> buffer_;  // the stream's, until it is closed
  int bits_ = 0;
  Density density_;
  bool bottomUp_ = true;
  Channel red_, green_, blue_, alpha_;
  std::vector<Rgb> palette_;
  uint64_t stride_ = 0, rowBytes_ = 0, dataOffset_ = 0;
  std::vector<uint8_t> raw_;
  std::vector<uint8_t> indices_;  // one palette index a pixel, at 8 bits or fewer
  int32_t next_ = 0;
};

class BmpSink : public RowSink {
 public:
  BmpSink(std::FILE *file, Limits *limits) : file_(file), limits_(limits) {}

  bool begin(const ImageShape &shape, Outcome &outcome) override {
    shape_ = shape;
    if (limits_ != nullptr && !limits_->rows(outcome, static_cast<uint64_t>(shape.width))) return false;
    bits_ = shape.indexed ? shape.bits : 24;
    const uint32_t colours = shape.indexed ? 1u << bits_ : 0u;
    stride_ = (static_cast<uint64_t>(shape.width) * static_cast<uint64_t>(bits_) + 31u) / 32u * 4u;
    dataOffset_ = 14u + 40u + 4u * colours;
    const uint64_t size = dataOffset_ + stride_ * static_cast<uint64_t>(shape.height);
    if (size > 0xFFFFFFFFu) return outcome.fail(Failure::TooLarge, "image too large for a BMP file");
    std::vector<uint8_t> head(static_cast<size_t>(dataOffset_), 0);
    head[0] = 'B';
    head[1] = 'M';
    put32(&head[2], static_cast<uint32_t>(size));
    put32(&head[10], static_cast<uint32_t>(dataOffset_));
    put32(&head[14], 40);
    put32(&head[18], static_cast<uint32_t>(shape.width));
    put32(&head[22], static_cast<uint32_t>(shape.height));
    put16(&head[26], 1);
    put16(&head[28], static_cast<uint32_t>(bits_));
    put32(&head[34], static_cast<uint32_t>(stride_ * static_cast<uint64_t>(shape.height)));
    // 72 dots per inch where the source does not say.
    put32(&head[38], shape.density.known() ? perMetreFromPerInch(shape.density.x) : 2835);
    put32(&head[42], shape.density.known() ? perMetreFromPerInch(shape.density.y) : 2835);
    put32(&head[46], colours);
    for (uint32_t i = 0; i < colours && i < shape.palette.size(); ++i) {
      head[54 + 4 * i] = shape.palette[i].b;
      head[55 + 4 * i] = shape.palette[i].g;
      head[56 + 4 * i] = shape.palette[i].r;
    }
    row_.assign(static_cast<size_t>(stride_), 0);
    if (std::fwrite(head.data(), 1, head.size(), file_) != head.size()) return failed(outcome);
    return true;
  }

  bool writeRow(const uint8_t *row, Outcome &outcome) override {
    if (next_ >= shape_.height) return outcome.fail(Failure::Internal, "more rows than the image holds");
    const size_t w = static_cast<size_t>(shape_.width);
    std::fill(row_.begin(), row_.end(), 0);
    if (shape_.indexed) {
      packIndices(row, bits_, w, row_.data());
    } else {
      rgbaToBgr(row, row_.data(), w);
    }
    const uint64_t at = dataOffset_ + stride_ * static_cast<uint64_t>(shape_.height - 1 - next_);
    ++next_;
    if (::fseeko(file_, static_cast<off_t>(at), SEEK_SET) != 0 ||
        std::fwrite(row_.data(), 1, row_.size(), file_) != row_.size())
      return failed(outcome);
    return true;
  }

  bool finish(Outcome &outcome) override {
    if (next_ != shape_.height) return outcome.fail(Failure::Internal, "BMP rows missing");
    return true;
  }

 private:
  bool failed(Outcome &outcome) { return outcome.fail(Failure::Output, std::string("cannot write: ") + std::strerror(errno)); }

  std::FILE *file_;
  Limits *limits_;
  ImageShape shape_;
  int bits_ = 24;
  uint64_t stride_ = 0, dataOffset_ = 0;
  std::vector<uint8_t> row_;
  int32_t next_ = 0;
};

}  // namespace

std::unique_ptr<RowSource> openBmpSource(std::FILE *file, Limits &limits, Outcome &outcome) {
  auto source = std::make_unique<BmpSource>(file);
  if (!source->start(limits, outcome)) return nullptr;
  return source;
}

std::unique_ptr<RowSink> makeBmpSink(std::FILE *file, Limits *limits) { return std::make_unique<BmpSink>(file, limits); }

}  // namespace host
