// The PNG reader, through libpng: hands out RGBA rows (palette, grey, 16-bit
// and transparency expanded); the writer is png_sink.cpp. libpng reports
// errors with longjmp, so every libpng call runs inside one of the
// small functions below, which hold no C++ objects that a jump would skip.
//
// 8-bit RGB and RGBA images without interlacing, the common photo, take a
// faster road where the memory budget holds the compressed and the
// unpacked image at once: libpng reads the chunks up to the pixel data,
// the IDAT chunks are then read here (CRCs checked) and inflated in one
// call by libdeflate, at about twice zlib's speed, and rows are unfiltered
// as they are handed out. The unpacked image stays for a second pass.
// Everything else streams through libpng and zlib.
#include <libdeflate.h>
#include <png.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include "host/base/threads.h"
#include "host/formats/codecs.h"
#include "host/formats/png_filters.h"
#include "host/formats/pixels.h"

namespace host {

namespace {

// What a read struct reports through its error and I/O pointers.
struct PngErrors {
  char message[256] = "";
  std::FILE *file = nullptr;
  bool endOfFile = false;  // a read found the file shorter than the image
  bool outOfMemory = false;  // an allocation of libpng's failed
  uint8_t chunkHead[8] = {};  // the last 8-byte read: a chunk's length and type
};

// libpng's allocations, so that running out of memory is told by the
// allocation itself and not guessed from libpng's words.
png_voidp onPngMalloc(png_structp png, png_alloc_size_t size) {
  void *block = std::malloc(size);
  auto *errors = static_cast<PngErrors *>(png_get_mem_ptr(png));
  if (block == nullptr && errors != nullptr) errors->outOfMemory = true;
  return block;
}

void onPngFree(png_structp, png_voidp block) { std::free(block); }

void onPngError(png_structp png, png_const_charp text) {
  auto *errors = static_cast<PngErrors *>(png_get_error_ptr(png));
  if (errors != nullptr) {
    std::strncpy(errors->message, text != nullptr ? text : "error", sizeof errors->message - 1);
    errors->message[sizeof errors->message - 1] = 0;
  }
  png_longjmp(png, 1);
}

void onPngWarning(png_structp, png_const_charp) {}

// libpng's reads, so that a file ending early is told by the file itself.
void onPngRead(png_structp png, png_bytep data, size_t length) {
  auto *errors = static_cast<PngErrors *>(png_get_io_ptr(png));
  if (std::fread(data, 1, length, errors->file) == length) {
    if (length == sizeof errors->chunkHead) std::memcpy(errors->chunkHead, data, length);
    return;
  }
  errors->endOfFile = std::feof(errors->file) != 0;
  png_error(png, errors->endOfFile ? "file ends early" : "read error");
}

struct PngHeader {
  png_uint_32 width = 0, height = 0;
  int bitDepth = 0, colourType = 0, interlace = 0;
  bool transparency = false;
};

bool pngReadHeader(png_structp png, png_infop info, PngErrors *errors, PngHeader *header) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_read_fn(png, errors, onPngRead);
  png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
  // Chunks pict has no use for are passed over unread: libpng would hold a
  // text chunk whole at whatever length it claims.
  static const png_byte unused[] = "tEXt\0zTXt\0iTXt\0eXIf\0sPLT\0hIST\0tIME\0oFFs\0pCAL\0sCAL\0sBIT\0bKGD\0"
                                   "gAMA\0cHRM\0sRGB";
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, unused, static_cast<int>(sizeof unused / 5));
  png_read_info(png, info);
  png_get_IHDR(png, info, &header->width, &header->height, &header->bitDepth, &header->colourType,
               &header->interlace, nullptr, nullptr);
  header->transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  return true;
}

// Asks libpng for 8-bit RGBA whatever the file holds; returns the row size.
bool pngSetRgba(png_structp png, png_infop info, const PngHeader *header, size_t *rowBytes,
                int *passes) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_expand(png);
  png_set_scale_16(png);  // rounded to 8 bits, as 16-bit PNM samples are
  if ((header->colourType & PNG_COLOR_MASK_COLOR) == 0) png_set_gray_to_rgb(png);
  if ((header->colourType & PNG_COLOR_MASK_ALPHA) == 0 && !header->transparency)
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  *passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  *rowBytes = png_get_rowbytes(png, info);
  return true;
}

bool pngReadRow(png_structp png, png_bytep row) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_row(png, row, nullptr);
  return true;
}

bool pngReadImage(png_structp png, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_image(png, rows);
  return true;
}

// Memory for a whole image, not zeroed. A large block asks for huge pages
// where the system gives them: a page fault for each 4 KiB of tens of
// megabytes costs more than inflating them. Smaller ones come from malloc,
// which reuses the memory of the images before (a batch of conversions on
// several threads would otherwise map and fault afresh for each image, and
// wait for one another doing it).
class BigBlock {
 public:
  BigBlock() = default;
  BigBlock(const BigBlock &) = delete;
  BigBlock &operator=(const BigBlock &) = delete;
  ~BigBlock() { release(); }
  bool allocate(size_t size) {
    release();
    data_ = static_cast<uint8_t *>(std::malloc(size));
    if (data_ == nullptr) return false;
#ifdef MADV_HUGEPAGE
    constexpr uintptr_t HUGE_PAGE = uintptr_t{2} << 20;
    if (size >= 8 * HUGE_PAGE) {
      // The whole huge pages inside the block.
      const uintptr_t start = (reinterpret_cast<uintptr_t>(data_) + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
      const uintptr_t end = (reinterpret_cast<uintptr_t>(data_) + size) & ~(HUGE_PAGE - 1);
      if (end > start) ::madvise(reinterpret_cast<void *>(start), end - start, MADV_HUGEPAGE);
    }
#endif
    return true;
  }
  void release() {
    std::free(data_);
    data_ = nullptr;
  }
  uint8_t *data() const { return data_; }

 private:
  uint8_t *data_ = nullptr;
};

// What the readers of all threads hold of whole images, against the budget.
std::atomic<uint64_t> gWholeBytes{0};

uint32_t big32(const uint8_t *at) {
  return uint32_t{at[0]} << 24 | uint32_t{at[1]} << 16 | uint32_t{at[2]} << 8 | at[3];
}

class PngSource : public RowSource {
 public:
  explicit PngSource(std::FILE *file) : file_(file), buffer_(STREAM_BUFFER) {
    std::setvbuf(file_, buffer_.data(), _IOFBF, buffer_.size());
  }
  ~PngSource() override {
    if (unfilterer_.joinable()) {
      stop_.store(true);
      unfilterer_.join();
    }
    gWholeBytes.fetch_sub(reserved_);
    close();
    std::fclose(file_);
  }

  // Reads the header and sets up the decoder; `limits` are asked the first
  // time, not again when the file is read anew.
  bool start(Limits *limits, Outcome &outcome) {
    png_ = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &errors_, onPngError, onPngWarning, &errors_, onPngMalloc,
                                    onPngFree);
    if (png_ != nullptr) info_ = png_create_info_struct(png_);
    if (png_ == nullptr || info_ == nullptr) return outcome.fail(Failure::Internal, "out of memory");
    errors_ = PngErrors{};
    errors_.file = file_;
    PngHeader header;
    if (!pngReadHeader(png_, info_, &errors_, &header)) return damaged(outcome, "its header (IHDR and the chunks before the pixel data)");
    if (header.width == 0 || header.height == 0 || header.width > 0x7FFFFFFF ||
        header.height > 0x7FFFFFFF)
      return outcome.fail(Failure::Format, "damaged PNG: bad image size");
    if (limits != nullptr && !withinLimits(*limits, header, outcome)) return false;
    width_ = static_cast<int32_t>(header.width);
    height_ = static_cast<int32_t>(header.height);
    hasAlpha_ = (header.colourType & PNG_COLOR_MASK_ALPHA) != 0 || header.transparency;
    readFacts(header);
    next_ = 0;
    if (!streamOnly_) {
      // Chosen once, when the limits are asked; a rewind before the first
      // row finds libpng at the head of the same IDAT chunk again.
      if (!wholeChosen_ && limits != nullptr) wholeChosen_ = chooseWhole(header, *limits, outcome);
      if (!outcome.ok()) return false;
      if (wholeChosen_ && std::memcmp(errors_.chunkHead + 4, "IDAT", 4) == 0) {
        chunkLeft_ = big32(errors_.chunkHead);
        return true;
      }
      if (wholeChosen_) return restartStreaming(outcome);
    }
    size_t rowBytes = 0;
    int passes = 1;
    if (!pngSetRgba(png_, info_, &header, &rowBytes, &passes)) return damaged(outcome);
    if (rowBytes != static_cast<size_t>(width_) * 4u)
      return outcome.fail(Failure::Internal, "libpng gave an unexpected row size");
    interlaced_ = passes > 1;
    next_ = 0;
    // Interlaced rows come complete only after the last pass: the image is held whole.
    if (limits != nullptr && interlaced_ &&
        !limits->take(outcome,
                      "an interlaced image of " + std::to_string(width_) + " x " + std::to_string(height_) +
                          " pixels (read whole before its first row)",
                      Limits::plus(Limits::times(rowBytes, header.height), Limits::times(sizeof(png_bytep), header.height))))
      return false;
    return true;
  }

  // The stored depth, the resolution (pHYs in pixels per metre) and the
  // profile (iCCP, which libpng has inflated within its chunk limit).
  void readFacts(const PngHeader &header) {
    const int type = header.colourType;
    const int channels = type == PNG_COLOR_TYPE_RGB ? 3 : type == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                         : type == PNG_COLOR_TYPE_RGB_ALPHA ? 4 : 1;
    fileBits_ = header.bitDepth * channels;
    filePalette_ = type == PNG_COLOR_TYPE_PALETTE;
    png_uint_32 x = 0, y = 0;
    int unit = PNG_RESOLUTION_UNKNOWN;
    density_ = {};
    if (png_get_pHYs(png_, info_, &x, &y, &unit) != 0 && unit == PNG_RESOLUTION_METER && x != 0 && y != 0)
      density_ = {perInchFromPerMetre(x), perInchFromPerMetre(y)};
    png_charp name = nullptr;
    int method = 0;
    png_bytep data = nullptr;
    png_uint_32 size = 0;
    profile_.clear();
    if (png_get_iCCP(png_, info_, &name, &method, &data, &size) != 0 && data != nullptr)
      profile_.assign(data, data + size);
  }

  Density density() const override { return density_; }

  // --max-pixels, the rows, and the input-size rule: deflate packs at most
  // 1032 bytes into one, and the data is the file's rows at its own depth,
  // each with its filter byte.
  static bool withinLimits(Limits &limits, const PngHeader &header, Outcome &outcome) {
    if (!limits.pixels(outcome, "image", header.width, header.height)) return false;
    const int type = header.colourType;
    const uint64_t channels = type == PNG_COLOR_TYPE_RGB ? 3 : type == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                              : type == PNG_COLOR_TYPE_RGB_ALPHA ? 4 : 1;
    const uint64_t rowBits = Limits::times(Limits::times(header.width, channels), static_cast<uint64_t>(header.bitDepth));
    if (!limits.fillable(outcome, "image", header.width, header.height, 1 + (rowBits + 7) / 8, 1032)) return false;
    return limits.rows(outcome, header.width);
  }

  bool readRow(uint8_t *rgba, Outcome &outcome) override {
    if (next_ >= height_) return outcome.fail(Failure::Internal, "read past the last row");
    const size_t rowBytes = static_cast<size_t>(width_) * 4u;
    if (wholeChosen_ && !wholeReady_ && !inflateWhole() && !restartStreaming(outcome)) return false;
    if (wholeReady_) return wholeRow(rgba, outcome);
    if (interlaced_) {
      // Interlaced rows come complete only after the last pass: read it all.
      if (whole_.empty()) {
        whole_.resize(rowBytes * static_cast<size_t>(height_));
        std::vector<png_bytep> rows(static_cast<size_t>(height_));
        for (size_t y = 0; y < rows.size(); ++y) rows[y] = whole_.data() + y * rowBytes;
        if (!pngReadImage(png_, rows.data())) return damaged(outcome);
      }
      std::memcpy(rgba, whole_.data() + static_cast<size_t>(next_) * rowBytes, rowBytes);
    } else if (!pngReadRow(png_, rgba)) {
      return damaged(outcome);
    }
    ++next_;
    return true;
  }

  bool readRgbRow(uint8_t *rgb, Outcome &outcome) override {
    if (!wholeChosen_ || pixelBytes_ != 3) return RowSource::readRgbRow(rgb, outcome);
    if (next_ >= height_) return outcome.fail(Failure::Internal, "read past the last row");
    if (!wholeReady_ && !inflateWhole()) {
      if (!restartStreaming(outcome)) return false;
      return RowSource::readRgbRow(rgb, outcome);
    }
    const uint8_t *row = unfilteredRow(outcome);
    if (row == nullptr) return false;
    std::memcpy(rgb, row, 3 * static_cast<size_t>(width_));
    ++next_;
    return true;
  }

  bool rewind(Outcome &outcome) override {
    if (wholeReady_ || (interlaced_ && !whole_.empty())) {
      next_ = 0;
      return true;
    }
    close();
    if (std::fseek(file_, 0, SEEK_SET) != 0) return outcome.fail(Failure::Input, "cannot read the file again");
    return start(nullptr, outcome);
  }

 private:
  void close() {
    if (png_ != nullptr) png_destroy_read_struct(&png_, info_ != nullptr ? &info_ : nullptr, nullptr);
    png_ = nullptr;
    info_ = nullptr;
  }
  // The faster road, when the image is 8-bit RGB or RGBA, not interlaced,
  // libpng stopped at the head of the first IDAT chunk, and the file and
  // the unpacked image fit what is left of the budget, with what the
  // readers on other threads (a batch) hold already.
  bool chooseWhole(const PngHeader &header, Limits &limits, Outcome &outcome) {
    const bool rgb = header.colourType == PNG_COLOR_TYPE_RGB && !header.transparency;
    if (header.bitDepth != 8 || header.interlace != PNG_INTERLACE_NONE ||
        !(rgb || header.colourType == PNG_COLOR_TYPE_RGB_ALPHA) || std::memcmp(errors_.chunkHead + 4, "IDAT", 4) != 0)
      return false;
    struct stat status {};
    if (::fstat(fileno(file_), &status) != 0 || !S_ISREG(status.st_mode)) return false;
    pixelBytes_ = rgb ? 3 : 4;
    const uint64_t stride = 1 + uint64_t{pixelBytes_} * static_cast<uint64_t>(width_);
    const uint64_t unpacked = stride * static_cast<uint64_t>(height_);
    const auto fileSize = static_cast<uint64_t>(status.st_size);
    const uint64_t need = Limits::plus(fileSize, unpacked);
    if (Limits::plus(limits.taken(), need) > limits.maxMemory || unpacked > SIZE_MAX / 2) return false;
    uint64_t held = gWholeBytes.load();
    do {
      if (Limits::plus(held, need) > limits.maxMemory) return false;
    } while (!gWholeBytes.compare_exchange_weak(held, held + need));
    reserved_ = need;
    fileSize_ = fileSize;
    // Within the budget, as just seen: the take succeeds.
    return limits.take(outcome, "a PNG image of " + std::to_string(width_) + " x " + std::to_string(height_) +
                                    " pixels read whole", need);
  }

  // Reads the IDAT chunks on from the one libpng found and inflates them
  // into the unpacked image, filter bytes and all. False when anything is
  // amiss (a short file, a bad CRC or stream, too little memory): the
  // image is then read again through libpng, which says what it finds.
  bool inflateWhole() {
    const size_t stride = 1 + pixelBytes_ * static_cast<size_t>(width_);
    const size_t unpacked = stride * static_cast<size_t>(height_);
    // The pixel data is no larger than the file.
    BigBlock packed;
    if (fileSize_ == 0 || !packed.allocate(static_cast<size_t>(fileSize_))) return false;
    size_t packedBytes = 0;
    uint32_t length = chunkLeft_;
    for (;;) {
      if (length > 0x7FFFFFFFu || packedBytes + length > fileSize_) return false;
      uint8_t *at = packed.data() + packedBytes;
      uint8_t crc[4];
      if (std::fread(at, 1, length, file_) != length || std::fread(crc, 1, 4, file_) != 4) return false;
      if (libdeflate_crc32(libdeflate_crc32(0, "IDAT", 4), at, length) != big32(crc)) return false;
      packedBytes += length;
      // The chunks after the pixel data may go missing, as with libpng.
      uint8_t head[8];
      if (std::fread(head, 1, sizeof head, file_) != sizeof head || std::memcmp(head + 4, "IDAT", 4) != 0) break;
      length = big32(head);
    }
    libdeflate_decompressor *inflater = libdeflate_alloc_decompressor();
    size_t produced = 0;
    const bool whole = inflater != nullptr && raw_.allocate(unpacked) &&
                       libdeflate_zlib_decompress(inflater, packed.data(), packedBytes, raw_.data(), unpacked,
                                                  &produced) == LIBDEFLATE_SUCCESS &&
                       produced == unpacked;
    libdeflate_free_decompressor(inflater);
    if (!whole) {
      raw_.release();
      return false;
    }
    wholeReady_ = true;
    unfiltered_ = 0;
    // Rows are unfiltered on a thread of their own where there is a core
    // for it, while this one hands out the rows before them.
    if (hardwareThreads() > 1) {
      try {
        unfilterer_ = std::thread([this] { unfilterAll(); });
      } catch (const std::system_error &) {
        // No thread to be had: rows are unfiltered as they are asked for.
      }
    }
    return true;
  }

  // The thread's work: every row in order, publishing how many are done;
  // a bad filter byte stops it there, flagged.
  void unfilterAll() {
    const size_t rowBytes = pixelBytes_ * static_cast<size_t>(width_);
    const size_t stride = rowBytes + 1;
    const auto rows = static_cast<size_t>(height_);
    for (size_t y = 0; y < rows && !stop_.load(std::memory_order_relaxed); ++y) {
      uint8_t *row = raw_.data() + y * stride;
      if (!unfilterRow(row[0], row + 1, y == 0 ? nullptr : row - rowBytes, rowBytes, pixelBytes_)) {
        progress_.store(y | BAD_ROW, std::memory_order_release);
        progress_.notify_all();
        return;
      }
      progress_.store(y + 1, std::memory_order_release);
      // Waking the reader costs a system call: every few rows, and the last.
      if (y % 8 == 7 || y + 1 == rows) progress_.notify_all();
    }
  }

  // From the top again, through libpng alone.
  bool restartStreaming(Outcome &outcome) {
    gWholeBytes.fetch_sub(reserved_);
    reserved_ = 0;
    wholeChosen_ = false;
    streamOnly_ = true;
    close();
    if (std::fseek(file_, 0, SEEK_SET) != 0) return outcome.fail(Failure::Input, "cannot read the file again");
    return start(nullptr, outcome);
  }

  // Row next_ of the unpacked image, unfiltered; rows are unfiltered once,
  // in order, and a second pass finds them done.
  const uint8_t *unfilteredRow(Outcome &outcome) {
    const size_t rowBytes = pixelBytes_ * static_cast<size_t>(width_);
    const size_t stride = rowBytes + 1;
    const auto y = static_cast<size_t>(next_);
    if (unfilterer_.joinable()) {
      size_t done = progress_.load(std::memory_order_acquire);
      while ((done & ~BAD_ROW) <= y) {
        if ((done & BAD_ROW) != 0) {
          outcome.fail(Failure::Format, "damaged PNG: bad adaptive filter value");  // libpng's words
          return nullptr;
        }
        progress_.wait(done, std::memory_order_acquire);
        done = progress_.load(std::memory_order_acquire);
      }
      return raw_.data() + y * stride + 1;
    }
    for (; unfiltered_ <= y; ++unfiltered_) {
      uint8_t *row = raw_.data() + unfiltered_ * stride;
      const uint8_t *above = unfiltered_ == 0 ? nullptr : row - rowBytes;
      if (!unfilterRow(row[0], row + 1, above, rowBytes, pixelBytes_)) {
        outcome.fail(Failure::Format, "damaged PNG: bad adaptive filter value");  // libpng's words
        return nullptr;
      }
    }
    return raw_.data() + y * stride + 1;
  }

  bool wholeRow(uint8_t *rgba, Outcome &outcome) {
    const size_t rowBytes = pixelBytes_ * static_cast<size_t>(width_);
    const uint8_t *row = unfilteredRow(outcome);
    if (row == nullptr) return false;
    if (pixelBytes_ == 3) {
      rgbToRgba(row, rgba, static_cast<size_t>(width_));
    } else {
      std::memcpy(rgba, row, rowBytes);
    }
    ++next_;
    return true;
  }

  bool damaged(Outcome &outcome, const char *where = nullptr) {
    if (errors_.outOfMemory)
      return outcome.fail(Failure::Internal, std::string("out of memory (") + errors_.message + ")");
    if (errors_.endOfFile && where != nullptr)
      return outcome.fail(Failure::Format, std::string("damaged PNG: file ends inside ") + where);
    if (errors_.endOfFile) return outcome.fail(Failure::Format, std::string("damaged PNG: ") + TRUNCATED);
    return outcome.fail(Failure::Format, std::string("damaged PNG: ") + errors_.message);
  }

  std::FILE *file_;
  Density density_;
  std::vector<char> buffer_;  // the stream's, until it is closed
  // The faster road: chosen at the start, the image inflated at the first row.
  bool wholeChosen_ = false, wholeReady_ = false, streamOnly_ = false;
  size_t pixelBytes_ = 3;
  uint32_t chunkLeft_ = 0;
  uint64_t fileSize_ = 0;
  uint64_t reserved_ = 0;  // of gWholeBytes
  BigBlock raw_;
  size_t unfiltered_ = 0;  // rows unfiltered here, without the thread
  static constexpr size_t BAD_ROW = ~(SIZE_MAX >> 1);
  std::atomic<size_t> progress_{0};  // rows the thread has unfiltered, BAD_ROW where it stopped
  std::atomic<bool> stop_{false};
  std::thread unfilterer_;
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
  PngErrors errors_;
  bool interlaced_ = false;
  std::vector<uint8_t> whole_;
  int32_t next_ = 0;
};

}  // namespace

std::unique_ptr<RowSource> openPngSource(std::FILE *file, Limits &limits, Outcome &outcome) {
  auto source = std::make_unique<PngSource>(file);
  if (!source->start(&limits, outcome)) return nullptr;
  return source;
}

}  // namespace host
