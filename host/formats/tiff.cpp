// The TIFF reader and writer, through libtiff. The reader takes the first
// page in whatever layout libtiff's RGBA interface reads (strips or tiles,
// 1-16 bits, palette, grey, RGB, CMYK, YCbCr) and hands out its rows in
// bands of a strip's or a tile's height, so only one band is held. The
// writer stores RGB or palette rows, deflated or LZW-compressed.
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>

#include "host/base/limits.h"
#include "host/formats/codecs.h"

namespace host {

namespace {

// Both the client handle of every libtiff callback and the user pointer of the error handler, so
// it must outlive the TIFF opened on it. An empty message means that no error has been caught yet.
struct TiffIo {
  std::FILE *file = nullptr;
  char message[256] = "";
};

tmsize_t tiffRead(thandle_t h, void *data, tmsize_t size) {
  auto *io = static_cast<TiffIo *>(h);
  return static_cast<tmsize_t>(std::fread(data, 1, static_cast<size_t>(size), io->file));
}
tmsize_t tiffWrite(thandle_t h, void *data, tmsize_t size) {
  auto *io = static_cast<TiffIo *>(h);
  return static_cast<tmsize_t>(std::fwrite(data, 1, static_cast<size_t>(size), io->file));
}
// libtiff's offset is unsigned and off_t is signed, so an offset above INT64_MAX is turned down
// before the cast could make it negative. Success returns the new position, failure an all-ones
// offset.
toff_t tiffSeek(thandle_t h, toff_t offset, int whence) {
  auto *io = static_cast<TiffIo *>(h);
  if (offset > static_cast<toff_t>(INT64_MAX)) return static_cast<toff_t>(-1);
  if (fseeko(io->file, static_cast<off_t>(offset), whence) != 0) return static_cast<toff_t>(-1);
  return static_cast<toff_t>(ftello(io->file));
}
// TIFFClose ends up here and leaves the FILE open: TiffSource closes its own in its destructor,
// and TiffSink leaves its own to whoever passed it in.
int tiffClose(thandle_t) { return 0; }
// Measured by seeking to the end, then back to where the stream stood, so libtiff's next read or
// write is not displaced.
toff_t tiffSize(thandle_t h) {
  auto *io = static_cast<TiffIo *>(h);
  const off_t here = ftello(io->file);
  fseeko(io->file, 0, SEEK_END);
  const off_t end = ftello(io->file);
  fseeko(io->file, here, SEEK_SET);
  return static_cast<toff_t>(end);
}
// Zero tells libtiff that the file cannot be mapped, which keeps all its access on tiffRead and
// tiffSeek.
int tiffMap(thandle_t, void **, toff_t *) { return 0; }
void tiffUnmap(thandle_t, void *, toff_t) {}

// Keeps only the first error since the message was last cleared, as later ones tend to follow from
// it. Returning 1 marks the error as handled, so libtiff does not pass it on to its global
// handler, which would print it.
int onTiffError(TIFF *, void *user, const char *module, const char *format, va_list args) {
  auto *io = static_cast<TiffIo *>(user);
  if (io->message[0] == 0) {
    char text[200];
    std::vsnprintf(text, sizeof text, format, args);
    std::snprintf(io->message, sizeof io->message, "%s%s%s", module != nullptr ? module : "",
                  module != nullptr ? ": " : "", text);
  }
  return 1;
}
int onTiffWarning(TIFF *, void *, const char *, const char *, va_list) { return 1; }

TIFF *openTiff(TiffIo *io, const char *mode, uint64_t maxMemory) {
  TIFFOpenOptions *options = TIFFOpenOptionsAlloc();
  if (options == nullptr) return nullptr;
  // tmsize_t is signed, so a larger limit is cut to INT64_MAX instead of turning negative.
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(std::min<uint64_t>(maxMemory, INT64_MAX)));
  TIFFOpenOptionsSetErrorHandlerExtR(options, onTiffError, io);
  TIFFOpenOptionsSetWarningHandlerExtR(options, onTiffWarning, io);
  TIFF *tif = TIFFClientOpenExt("image", mode, io, tiffRead, tiffWrite, tiffSeek, tiffClose, tiffSize, tiffMap,
                                tiffUnmap, options);
  TIFFOpenOptionsFree(options);
  return tif;
}

class TiffSource : public RowSource {
 public:
  TiffSource(std::FILE *file, Limits &limits) : file_(file), buffer_(STREAM_BUFFER), limits_(limits) {
    // setvbuf has to come before any other operation on the stream. The stream then uses buffer_
    // until it is closed.
    std::setvbuf(file_, buffer_.data(), _IOFBF, buffer_.size());
    io_.file = file_;
  }
  // The TIFF goes first because it works through file_. fclose runs here in the body, while
  // buffer_ still exists, since members are destroyed only afterwards.
  ~TiffSource() override {
    close();
    std::fclose(file_);
  }

  // Checks the size and the limits before the band is reserved, and leaves the object ready for
  // row 0. On failure it cleans up nothing itself: the destructor releases whatever was opened.
  bool start(Outcome &outcome) {
    io_.message[0] = 0;
    // libtiff's own allocations (a strip, a tile, its tables) within what is left.
    tif_ = openTiff(&io_, "rm", limits_.maxMemory > limits_.taken() ? limits_.maxMemory - limits_.taken() : 0);
    if (tif_ == nullptr) return damaged(outcome);
    uint32_t w = 0, h = 0;
    TIFFGetField(tif_, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif_, TIFFTAG_IMAGELENGTH, &h);
    // A missing size tag leaves its 0 in place and fails here too. The upper bound lets both sizes
    // fit the int32_t width_ and height_.
    if (w == 0 || h == 0 || w > 0x7FFFFFFF || h > 0x7FFFFFFF)
      return outcome.fail(Failure::Format, "damaged TIFF: bad image size");
    if (!limits_.pixels(outcome, "image", w, h)) return false;
    // Packed rows: deflate's 1032 to 1 and CCITT's codes for blank rows
    // (a few bits a row) pack tighter than anything else TIFF holds.
    uint16_t bits = 1, samples = 1;
    TIFFGetFieldDefaulted(tif_, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif_, TIFFTAG_SAMPLESPERPIXEL, &samples);
    // Rounded up to whole bytes: 10 pixels of one 1-bit sample take (10 + 7) / 8 = 2 bytes.
    const uint64_t rowBytes = (Limits::times(Limits::times(w, bits), samples) + 7) / 8;
    // For bilevel images the allowance grows with the width: a row of 10000 bytes allows 40000
    // bytes per byte of file. Rows of up to 258 bytes stay at 1032, through the max below.
    const uint64_t perByte = bits * samples == 1 ? Limits::times(rowBytes, 4) : 1032;
    if (!limits_.fillable(outcome, "image", w, h, rowBytes, std::max<uint64_t>(perByte, 1032))) return false;
    if (!limits_.rows(outcome, w)) return false;
    char why[1024] = "";
    if (!TIFFRGBAImageOK(tif_, why))
      return outcome.fail(Failure::Unsupported, std::string("TIFF image: ") + why + ": not supported");
    // The 0 asks libtiff to carry on past data it cannot decode instead of stopping at the first
    // error.
    if (!TIFFRGBAImageBegin(&image_, tif_, 0, why))
      return outcome.fail(Failure::Unsupported, std::string("TIFF image: ") + why + ": not supported");
    begun_ = true;
    // libtiff otherwise fills the raster from the bottom row up, while readRow takes the first row
    // of pixels_ as the top one.
    image_.req_orientation = ORIENTATION_TOPLEFT;
    width_ = static_cast<int32_t>(w);
    height_ = static_cast<int32_t>(h);
    uint16_t extra = 0;
    uint16_t *kinds = nullptr;
    hasAlpha_ = TIFFGetField(tif_, TIFFTAG_EXTRASAMPLES, &extra, &kinds) == 1 && extra > 0;
    // A band is what libtiff decodes at once: a strip, or a row of tiles.
    uint32_t band = 0;
    if (TIFFIsTiled(tif_)) TIFFGetField(tif_, TIFFTAG_TILELENGTH, &band);
    else TIFFGetFieldDefaulted(tif_, TIFFTAG_ROWSPERSTRIP, &band);
    // A missing RowsPerStrip defaults to 4294967295, meaning one strip for the whole image, and is
    // cut to h here; a 0 becomes 1. The bounds are in order because h is at least 1 by now.
    band_ = std::clamp<uint32_t>(band, 1, h);
    // A band of 64 rows at most is held; taller strips are decoded again
    // for each band, which libtiff does from the strip's start.
    band_ = std::min<uint32_t>(band_, 64);
    // Accounts for pixels_ before readRow allocates it, at 4 bytes a pixel: 64 rows of 1000 pixels
    // are 256000 bytes.
    if (!limits_.take(outcome, "a band of " + std::to_string(band_) + " TIFF rows of " + std::to_string(w) + " pixels",
                      uint64_t{band_} * w, 4))
      return false;
    float rx = 0, ry = 0;
    uint16_t unit = RESUNIT_INCH;
    if (TIFFGetField(tif_, TIFFTAG_XRESOLUTION, &rx) == 1 && TIFFGetField(tif_, TIFFTAG_YRESOLUTION, &ry) == 1) {
      TIFFGetFieldDefaulted(tif_, TIFFTAG_RESOLUTIONUNIT, &unit);
      // Converts to dots per inch: 100 per centimetre become 254. A unit that is neither inch nor
      // centimetre gives 0 by 0.
      const double perInch = unit == RESUNIT_CENTIMETER ? 2.54 : unit == RESUNIT_INCH ? 1.0 : 0.0;
      density_ = {rx * perInch, ry * perInch};
    }
    uint32_t profileSize = 0;
    void *profile = nullptr;
    // The bytes belong to libtiff and last no longer than the open TIFF, hence the copy.
    if (TIFFGetField(tif_, TIFFTAG_ICCPROFILE, &profileSize, &profile) == 1 && profile != nullptr)
      profile_.assign(static_cast<const uint8_t *>(profile), static_cast<const uint8_t *>(profile) + profileSize);
    uint16_t photometric = PHOTOMETRIC_RGB;
    TIFFGetFieldDefaulted(tif_, TIFFTAG_PHOTOMETRIC, &photometric);
    fileBits_ = bits * samples;
    filePalette_ = photometric == PHOTOMETRIC_PALETTE;
    next_ = 0;
    bandTop_ = 0;
    bandRows_ = 0;
    return true;
  }

  // Decodes a new band only when the next row lies past the one held. With 150 rows and a band of
  // 64, decoding happens at rows 0, 64 and 128, the last for 22 rows; row 70 is then row 6 of
  // pixels_.
  bool readRow(uint8_t *rgba, Outcome &outcome) override {
    if (next_ >= height_) return outcome.fail(Failure::Internal, "read past the last row");
    const uint32_t y = static_cast<uint32_t>(next_);
    if (y >= bandTop_ + bandRows_) {
      bandTop_ = y;
      bandRows_ = std::min<uint32_t>(band_, static_cast<uint32_t>(height_) - y);
      pixels_.resize(size_t{bandRows_} * static_cast<size_t>(width_));
      image_.row_offset = static_cast<int>(bandTop_);
      image_.col_offset = 0;
      io_.message[0] = 0;
      if (!TIFFRGBAImageGet(&image_, pixels_.data(), static_cast<uint32_t>(width_), bandRows_)) return damaged(outcome);
    }
    const uint32_t *from = pixels_.data() + size_t{y - bandTop_} * static_cast<size_t>(width_);
    for (int32_t x = 0; x < width_; ++x) {
      const uint32_t p = from[x];
      // libtiff packs each pixel into one uint32_t with red in the low byte and alpha in the high
      // one. The macros shift it apart, so the result does not depend on the machine's byte order.
      rgba[4 * x] = static_cast<uint8_t>(TIFFGetR(p));
      rgba[4 * x + 1] = static_cast<uint8_t>(TIFFGetG(p));
      rgba[4 * x + 2] = static_cast<uint8_t>(TIFFGetB(p));
      rgba[4 * x + 3] = static_cast<uint8_t>(TIFFGetA(p));
    }
    ++next_;
    return true;
  }

  // With bandRows_ at 0, row 0 counts as past the band, so the next readRow decodes afresh. The
  // TIFF stays open.
  bool rewind(Outcome &) override {
    next_ = 0;
    bandTop_ = 0;
    bandRows_ = 0;
    return true;
  }

  Density density() const override { return density_; }

 private:
  // image_ refers to tif_, so it is released first. The resets make a second call harmless.
  void close() {
    if (begun_) TIFFRGBAImageEnd(&image_);
    begun_ = false;
    if (tif_ != nullptr) TIFFClose(tif_);
    tif_ = nullptr;
  }
  // The failure kind is chosen from the wording of libtiff's message: one that mentions memory
  // becomes TooLarge, any other Format.
  bool damaged(Outcome &outcome) {
    const std::string why = io_.message[0] != 0 ? io_.message : "not a TIFF libtiff can read";
    if (why.find("Maximum single memory allocation") != std::string::npos || why.find("memory") != std::string::npos)
      return outcome.fail(Failure::TooLarge, "TIFF image needs more memory than --max-memory allows (" + why + ")");
    return outcome.fail(Failure::Format, "damaged TIFF: " + why);
  }

  std::FILE *file_;
  std::vector<char> buffer_;
  Limits &limits_;
  TiffIo io_;
  TIFF *tif_ = nullptr;
  TIFFRGBAImage image_{};
  bool begun_ = false;
  // pixels_ holds the rows from bandTop_ up to, but not including, bandTop_ + bandRows_; band_ is
  // the most it holds at once.
  uint32_t band_ = 1, bandTop_ = 0, bandRows_ = 0;
  std::vector<uint32_t> pixels_;
  Density density_;
  int32_t next_ = 0;
};

class TiffSink : public RowSink {
 public:
  TiffSink(std::FILE *file, bool lzw, Limits *limits) : lzw_(lzw), limits_(limits) { io_.file = file; }
  // Covers a sink dropped before finish. TIFFClose can still write through io_.file, so the FILE
  // must be open at this point.
  ~TiffSink() override {
    if (tif_ != nullptr) TIFFClose(tif_);
  }
  bool begin(const ImageShape &shape, Outcome &outcome) override {
    shape_ = shape;
    if (limits_ != nullptr && !limits_->rows(outcome, static_cast<uint64_t>(shape.width))) return false;
    // Half of UINT64_MAX is INT64_MAX, in effect no cap on a single allocation.
    tif_ = openTiff(&io_, "w", UINT64_MAX / 2);
    if (tif_ == nullptr) return failed(outcome);
    const bool palette = shape.indexed;
    TIFFSetField(tif_, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(shape.width));
    TIFFSetField(tif_, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(shape.height));
    TIFFSetField(tif_, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif_, TIFFTAG_COMPRESSION, lzw_ ? COMPRESSION_LZW : COMPRESSION_ADOBE_DEFLATE);
    // The predictor tag belongs to the codec, so the compression must be set before it.
    // Differences between neighbours help with colour samples but mean nothing for palette
    // indices.
    TIFFSetField(tif_, TIFFTAG_PREDICTOR, palette ? PREDICTOR_NONE : PREDICTOR_HORIZONTAL);
    if (palette) {
      const int bits = shape.bits;
      TIFFSetField(tif_, TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t>(bits));
      TIFFSetField(tif_, TIFFTAG_SAMPLESPERPIXEL, uint16_t{1});
      TIFFSetField(tif_, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
      const size_t n = size_t{1} << bits;
      // A TIFF colour map has exactly 2^bits entries per channel, 16 for 4 bits. A shorter palette
      // is padded with black and entries beyond n are dropped.
      red_.assign(n, 0), green_.assign(n, 0), blue_.assign(n, 0);
      for (size_t i = 0; i < n && i < shape.palette.size(); ++i) {
        // Colour map entries are 16 bits wide, and 257 spreads a byte over the full range: 255
        // becomes 65535.
        red_[i] = static_cast<uint16_t>(shape.palette[i].r * 257u);
        green_[i] = static_cast<uint16_t>(shape.palette[i].g * 257u);
        blue_[i] = static_cast<uint16_t>(shape.palette[i].b * 257u);
      }
      TIFFSetField(tif_, TIFFTAG_COLORMAP, red_.data(), green_.data(), blue_.data());
      row_.resize((static_cast<size_t>(shape.width) * static_cast<size_t>(bits) + 7) / 8);
    } else {
      TIFFSetField(tif_, TIFFTAG_BITSPERSAMPLE, uint16_t{8});
      TIFFSetField(tif_, TIFFTAG_SAMPLESPERPIXEL, uint16_t{3});
      TIFFSetField(tif_, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
      row_.resize(static_cast<size_t>(shape.width) * 3u);
    }
    // The 0 lets libtiff choose. Its choice depends on the bytes in a row, so width, bits and
    // samples must be set by now.
    TIFFSetField(tif_, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif_, 0));
    if (shape.density.known()) {
      TIFFSetField(tif_, TIFFTAG_XRESOLUTION, static_cast<float>(shape.density.x));
      TIFFSetField(tif_, TIFFTAG_YRESOLUTION, static_cast<float>(shape.density.y));
      TIFFSetField(tif_, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    }
    if (!shape.profile.empty())
      TIFFSetField(tif_, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(shape.profile.size()), shape.profile.data());
    return true;
  }
  bool carriesProfile() const override { return true; }
  // Rows must come from the top down, one call each, since y_ alone numbers them.
  bool writeRow(const uint8_t *row, Outcome &outcome) override {
    if (shape_.indexed) {
      const int bits = shape_.bits;
      std::fill(row_.begin(), row_.end(), 0);
      for (int32_t x = 0; x < shape_.width; ++x) {
        const size_t bit = static_cast<size_t>(x) * static_cast<size_t>(bits);
        // Packs indices from the high bits down. With 4 bits, pixel 2 starts at bit 8 and is
        // shifted by 4 into the upper half of byte 1; pixel 3 is shifted by 0 into the lower half.
        // The OR relies on the cleared row and on indices below 2^bits.
        row_[bit / 8] = static_cast<uint8_t>(row_[bit / 8] | (row[x] << (8 - bits - static_cast<int>(bit % 8))));
      }
    } else {
      rowToRgb(shape_, row, row_.data());
    }
    if (TIFFWriteScanline(tif_, row_.data(), static_cast<uint32_t>(y_++), 0) != 1) return failed(outcome);
    return true;
  }
  // Needs a successful begin. The directory is written explicitly because TIFFClose returns no
  // result; the handle is closed either way, and the null keeps the destructor from closing it
  // again.
  bool finish(Outcome &outcome) override {
    const bool ok = TIFFWriteDirectory(tif_) == 1;
    TIFFClose(tif_);
    tif_ = nullptr;
    return ok || failed(outcome);
  }

 private:
  bool failed(Outcome &outcome) {
    return outcome.fail(Failure::Output, std::string("cannot write the TIFF: ") +
                                             (io_.message[0] != 0 ? io_.message : "libtiff refused it"));
  }
  TiffIo io_;
  bool lzw_;
  Limits *limits_;
  TIFF *tif_ = nullptr;
  ImageShape shape_;
  std::vector<uint16_t> red_, green_, blue_;
  std::vector<uint8_t> row_;
  int32_t y_ = 0;
};

}  // namespace

// The source owns the file from construction on, so it is closed even when start fails and null is
// returned; the caller must not close it again.
std::unique_ptr<RowSource> openTiffSource(std::FILE *file, Limits &limits, Outcome &outcome) {
  auto source = std::make_unique<TiffSource>(file, limits);
  if (!source->start(outcome)) return nullptr;
  return source;
}

// Nothing is written until begin, and the caller keeps ownership of the file.
std::unique_ptr<RowSink> makeTiffSink(std::FILE *file, bool lzw, Limits *limits) {
  return std::make_unique<TiffSink>(file, lzw, limits);
}

}  // namespace host
