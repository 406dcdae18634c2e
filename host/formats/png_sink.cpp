// The PNG writer, for palette and RGB images. Rows are filtered as they
// come and cut into parts of about PART_BYTES; each part is deflated on its
// own, on as many cores as are free, with the 32 KiB before it as its
// dictionary, and ends on a byte boundary (a sync flush) so the parts join
// into one zlib stream, whose Adler-32 is combined from theirs. The parts
// are the same whatever the number of threads, so the file is too.
//
// Chosen by measurement on photos, renders and graphics: RGB rows take the
// filter whose bytes have the least absolute sum (as libpng does) and are
// deflated as runs only (Z_RLE), which on photos packs as tight as level 6
// at a fifth of the time; a part that packs below a third of its size
// (flat graphics, where LZ77 matches pay) is deflated again at level 6 and
// the smaller kept. Palette rows are not filtered and take level 6.
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <future>
#include <system_error>
#include <thread>

#include "host/formats/codecs.h"

namespace host {

namespace {

constexpr size_t PART_BYTES = 256 * 1024;
constexpr size_t WINDOW = 32 * 1024;

// Sinks writing at once, so that a batch of conversions shares the cores.
std::atomic<unsigned> gActiveSinks{0};

void put32(uint8_t *at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value >> 24);
  at[1] = static_cast<uint8_t>(value >> 16);
  at[2] = static_cast<uint8_t>(value >> 8);
  at[3] = static_cast<uint8_t>(value);
}

inline uint8_t paeth(uint8_t a, uint8_t b, uint8_t c) {
  const int p = a + b - c;
  const int pa = p > a ? p - a : a - p, pb = p > b ? p - b : b - p, pc = p > c ? p - c : c - p;
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// The five filters of one row into out (filter byte first), and the sum of
// the absolute values of the filtered bytes taken as signed.
struct Filtered {
  std::vector<uint8_t> rows[5];
  explicit Filtered(size_t rowBytes) {
    for (auto &row : rows) row.resize(rowBytes + 1);
  }
};

uint32_t absoluteSum(const uint8_t *bytes, size_t count) {
  uint32_t sum = 0;
  for (size_t i = 0; i < count; ++i) {
    const int v = static_cast<int8_t>(bytes[i]);
    sum += static_cast<uint32_t>(v < 0 ? -v : v);
  }
  return sum;
}

// Chooses and writes the filtered row (rowBytes + 1 bytes) to out.
void filterRow(const uint8_t *__restrict row, const uint8_t *__restrict above, size_t rowBytes, size_t bpp,
               Filtered &work, uint8_t *out) {
  uint8_t *__restrict none = work.rows[0].data() + 1;
  uint8_t *__restrict sub = work.rows[1].data() + 1;
  uint8_t *__restrict up = work.rows[2].data() + 1;
  uint8_t *__restrict average = work.rows[3].data() + 1;
  uint8_t *__restrict pae = work.rows[4].data() + 1;
  const size_t lead = std::min(bpp, rowBytes);
  for (size_t i = 0; i < lead; ++i) {
    const uint8_t b = above[i];
    none[i] = row[i];
    sub[i] = row[i];
    up[i] = static_cast<uint8_t>(row[i] - b);
    average[i] = static_cast<uint8_t>(row[i] - (b >> 1));
    pae[i] = static_cast<uint8_t>(row[i] - b);  // paeth(0, b, 0) is b
  }
  for (size_t i = lead; i < rowBytes; ++i) {
    const uint8_t a = row[i - bpp], b = above[i], c = above[i - bpp];
    none[i] = row[i];
    sub[i] = static_cast<uint8_t>(row[i] - a);
    up[i] = static_cast<uint8_t>(row[i] - b);
    average[i] = static_cast<uint8_t>(row[i] - ((a + b) >> 1));
    pae[i] = static_cast<uint8_t>(row[i] - paeth(a, b, c));
  }
  size_t best = 0;
  uint32_t bestSum = absoluteSum(none, rowBytes);
  for (size_t k = 1; k < 5; ++k) {
    const uint32_t sum = absoluteSum(work.rows[k].data() + 1, rowBytes);
    if (sum < bestSum) bestSum = sum, best = k;
  }
  work.rows[best][0] = static_cast<uint8_t>(best);
  std::memcpy(out, work.rows[best].data(), rowBytes + 1);
}

struct Part {
  std::vector<uint8_t> data;        // filtered rows
  std::vector<uint8_t> dictionary;  // up to WINDOW bytes before them
  bool last = false;
  bool indexed = false;
};

struct Packed {
  std::vector<uint8_t> bytes;
  uint32_t adler = 1;
  size_t length = 0;
  bool ok = true;
};

bool deflatePart(const Part &part, int level, int strategy, std::vector<uint8_t> &out) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy) != Z_OK) return false;
  bool ok = true;
  if (!part.dictionary.empty())
    ok = deflateSetDictionary(&z, part.dictionary.data(), static_cast<uInt>(part.dictionary.size())) == Z_OK;
  out.resize(deflateBound(&z, static_cast<uLong>(part.data.size())) + 16);
  z.next_in = const_cast<Bytef *>(part.data.data());
  z.avail_in = static_cast<uInt>(part.data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  // A sync flush ends a middle part on a byte boundary with the stream open.
  const int result = ok ? deflate(&z, part.last ? Z_FINISH : Z_SYNC_FLUSH) : Z_STREAM_ERROR;
  ok = ok && (part.last ? result == Z_STREAM_END : result == Z_OK && z.avail_in == 0 && z.avail_out > 0);
  out.resize(z.total_out);
  deflateEnd(&z);
  return ok;
}

Packed packPart(const Part &part) {
  Packed packed;
  packed.length = part.data.size();
  packed.adler = static_cast<uint32_t>(adler32(1, part.data.data(), static_cast<uInt>(part.data.size())));
  if (part.indexed) {
    packed.ok = deflatePart(part, 6, Z_DEFAULT_STRATEGY, packed.bytes);
    return packed;
  }
  packed.ok = deflatePart(part, 6, Z_RLE, packed.bytes);
  if (packed.ok && packed.bytes.size() < part.data.size() / 3) {
    std::vector<uint8_t> again;
    if (deflatePart(part, 6, Z_DEFAULT_STRATEGY, again) && again.size() < packed.bytes.size())
      packed.bytes.swap(again);
  }
  return packed;
}

class PngSink : public RowSink {
 public:
  explicit PngSink(std::FILE *file) : file_(file) {}
  ~PngSink() override {
    // Parts still deflating finish before their buffers go.
    for (auto &pending : pending_)
      if (pending.valid()) pending.wait();
    if (counted_) gActiveSinks.fetch_sub(1);
  }

  bool begin(const ImageShape &shape, Outcome &outcome) override {
    shape_ = shape;
    const size_t w = static_cast<size_t>(shape.width);
    bits_ = shape.indexed ? shape.bits : 8;
    bpp_ = shape.indexed ? 1 : 3;
    rowBytes_ = shape.indexed ? (w * static_cast<size_t>(bits_) + 7) / 8 : 3 * w;
    row_.assign(rowBytes_, 0);
    above_.assign(rowBytes_, 0);
    filtered_ = Filtered(rowBytes_);
    counted_ = true;
    const unsigned sinks = gActiveSinks.fetch_add(1) + 1;
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    threads_ = std::max(1u, cores / sinks);

    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (!write(signature, sizeof signature)) return failed(outcome);
    uint8_t header[13];
    put32(header, static_cast<uint32_t>(shape.width));
    put32(header + 4, static_cast<uint32_t>(shape.height));
    header[8] = static_cast<uint8_t>(bits_);
    header[9] = shape.indexed ? 3 : 2;  // palette or RGB
    header[10] = header[11] = header[12] = 0;  // deflate, adaptive filters, no interlace
    if (!chunk("IHDR", header, sizeof header)) return failed(outcome);
    if (shape.indexed) {
      std::vector<uint8_t> palette;
      for (const Rgb &c : shape.palette) palette.insert(palette.end(), {c.r, c.g, c.b});
      if (!chunk("PLTE", palette.data(), palette.size())) return failed(outcome);
    }
    return true;
  }

  bool writeRow(const uint8_t *row, Outcome &outcome) override {
    const size_t w = static_cast<size_t>(shape_.width);
    if (!shape_.indexed) {
      rowToRgb(shape_, row, row_.data());
    } else if (bits_ == 8) {
      std::memcpy(row_.data(), row, w);
    } else {
      std::fill(row_.begin(), row_.end(), 0);
      const unsigned perByte = 8u / static_cast<unsigned>(bits_);
      for (size_t x = 0; x < w; ++x) {
        const unsigned shift = (perByte - 1 - static_cast<unsigned>(x % perByte)) * static_cast<unsigned>(bits_);
        row_[x / perByte] = static_cast<uint8_t>(row_[x / perByte] | (row[x] & ((1u << bits_) - 1u)) << shift);
      }
    }
    const size_t at = part_.data.size();
    part_.data.resize(at + rowBytes_ + 1);
    if (shape_.indexed) {
      part_.data[at] = 0;
      std::memcpy(part_.data.data() + at + 1, row_.data(), rowBytes_);
    } else {
      filterRow(row_.data(), above_.data(), rowBytes_, bpp_, filtered_, part_.data.data() + at);
    }
    row_.swap(above_);
    ++rows_;
    if (part_.data.size() >= PART_BYTES && rows_ < shape_.height) return send(outcome);
    return true;
  }

  bool finish(Outcome &outcome) override {
    part_.last = true;
    if (!send(outcome)) return false;
    while (!pending_.empty())
      if (!writeOldest(outcome)) return false;
    uint8_t trailer[4];
    put32(trailer, adler_);
    if (!chunk("IDAT", trailer, sizeof trailer) || !chunk("IEND", nullptr, 0)) return failed(outcome);
    return true;
  }

 private:
  // Hands the part to a thread (or packs it here) and starts the next one
  // with the last WINDOW bytes of this one as its dictionary.
  bool send(Outcome &outcome) {
    part_.indexed = shape_.indexed;
    Part next;
    const size_t keep = std::min(WINDOW, part_.data.size());
    next.dictionary.assign(part_.data.end() - static_cast<std::ptrdiff_t>(keep), part_.data.end());
    if (keep < WINDOW && !part_.dictionary.empty()) {
      const size_t more = std::min(WINDOW - keep, part_.dictionary.size());
      next.dictionary.insert(next.dictionary.begin(), part_.dictionary.end() - static_cast<std::ptrdiff_t>(more),
                             part_.dictionary.end());
    }
    auto job = std::make_shared<Part>(std::move(part_));
    part_ = std::move(next);
    part_.data.reserve(PART_BYTES + rowBytes_ + 1);
    if (threads_ > 1) {
      try {
        pending_.push_back(std::async(std::launch::async, [job] { return packPart(*job); }));
      } catch (const std::system_error &) {
        pending_.push_back(std::async(std::launch::deferred, [job] { return packPart(*job); }));
      }
    } else {
      pending_.push_back(std::async(std::launch::deferred, [job] { return packPart(*job); }));
    }
    // At most one part per thread deflating, and one waiting to be written.
    while (pending_.size() > threads_)
      if (!writeOldest(outcome)) return false;
    return true;
  }

  bool writeOldest(Outcome &outcome) {
    Packed packed = pending_.front().get();
    pending_.pop_front();
    if (!packed.ok) return outcome.fail(Failure::Internal, "cannot compress the PNG (out of memory)");
    adler_ = static_cast<uint32_t>(adler32_combine(adler_, packed.adler, static_cast<z_off_t>(packed.length)));
    if (first_) {
      // The zlib header: deflate with a 32 KiB window, no dictionary.
      packed.bytes.insert(packed.bytes.begin(), {0x78, 0x5E});
      first_ = false;
    }
    if (!chunk("IDAT", packed.bytes.data(), packed.bytes.size())) return failed(outcome);
    return true;
  }

  bool write(const void *data, size_t size) { return size == 0 || std::fwrite(data, 1, size, file_) == size; }

  bool chunk(const char *type, const uint8_t *data, size_t size) {
    uint8_t head[8];
    put32(head, static_cast<uint32_t>(size));
    std::memcpy(head + 4, type, 4);
    uLong crc = crc32(0, head + 4, 4);
    if (size > 0) crc = crc32_z(crc, data, size);
    uint8_t tail[4];
    put32(tail, static_cast<uint32_t>(crc));
    return write(head, sizeof head) && write(data, size) && write(tail, sizeof tail);
  }

  bool failed(Outcome &outcome) { return outcome.fail(Failure::Output, "cannot write the PNG file"); }

  std::FILE *file_;
  ImageShape shape_;
  int bits_ = 8;
  size_t bpp_ = 3, rowBytes_ = 0;
  std::vector<uint8_t> row_, above_;
  Filtered filtered_{0};
  Part part_;
  int32_t rows_ = 0;
  std::deque<std::future<Packed>> pending_;
  unsigned threads_ = 1;
  bool counted_ = false;
  bool first_ = true;
  uint32_t adler_ = 1;
};

}  // namespace

std::unique_ptr<RowSink> makePngSink(std::FILE *file) { return std::make_unique<PngSink>(file); }

}  // namespace host
