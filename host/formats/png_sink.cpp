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
#include <cerrno>
#include <cstring>
#include <deque>
#include <future>
#include <system_error>
#include <thread>

#include "host/base/threads.h"
#include "host/formats/codecs.h"
#include "host/formats/pixel_packing.h"

namespace host {

namespace {

constexpr size_t PART_BYTES = 256 * 1024;
constexpr size_t WINDOW = 32 * 1024;
constexpr unsigned MAX_PARTS_IN_FLIGHT = 6;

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

// One part as a thread takes it: raw rows, the first of which is only the
// row above, then the rows whose filtered bytes are the dictionary, then the
// part's own rows.
struct Part {
  std::vector<uint8_t> raw;
  size_t rowBytes = 0, bpp = 3;
  size_t contextRows = 0;
  bool indexed = false;
  bool first = false, last = false;
};

// A packed part: one IDAT chunk, ready to write.
struct Packed {
  std::vector<uint8_t> chunk;
  uint32_t adler = 1;
  size_t length = 0;
  bool ok = true;
};

bool deflatePart(const uint8_t *data, size_t size, const uint8_t *dictionary, size_t dictionaryBytes, bool last,
                 int level, int strategy, std::vector<uint8_t> &out, size_t reserved) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy) != Z_OK) return false;
  bool ok = true;
  if (dictionaryBytes > 0) ok = deflateSetDictionary(&z, dictionary, static_cast<uInt>(dictionaryBytes)) == Z_OK;
  out.resize(reserved + deflateBound(&z, static_cast<uLong>(size)) + 16 + 4);  // and the CRC
  z.next_in = const_cast<Bytef *>(data);
  z.avail_in = static_cast<uInt>(size);
  z.next_out = out.data() + reserved;
  z.avail_out = static_cast<uInt>(out.size() - reserved);
  // A sync flush ends a middle part on a byte boundary with the stream open.
  const int result = ok ? deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH) : Z_STREAM_ERROR;
  ok = ok && (last ? result == Z_STREAM_END : result == Z_OK && z.avail_in == 0 && z.avail_out > 0);
  out.resize(reserved + z.total_out);
  deflateEnd(&z);
  return ok;
}

Packed packPart(const Part &part) {
  Packed packed;
  const size_t stride = part.rowBytes + 1;
  const size_t rows = part.raw.size() / part.rowBytes;
  std::vector<uint8_t> filtered((rows - 1) * stride);
  Filtered work(part.rowBytes);
  for (size_t y = 1; y < rows; ++y) {
    const uint8_t *row = part.raw.data() + y * part.rowBytes;
    uint8_t *out = filtered.data() + (y - 1) * stride;
    if (part.indexed) {
      out[0] = 0;
      std::memcpy(out + 1, row, part.rowBytes);
    } else {
      filterRow(row, row - part.rowBytes, part.rowBytes, part.bpp, work, out);
    }
  }
  const size_t contextBytes = part.contextRows * stride;
  const size_t dictionaryBytes = std::min(WINDOW, contextBytes);
  const uint8_t *dictionary = filtered.data() + contextBytes - dictionaryBytes;
  const uint8_t *data = filtered.data() + contextBytes;
  const size_t size = filtered.size() - contextBytes;
  packed.length = size;
  packed.adler = static_cast<uint32_t>(adler32_z(1, data, size));

  // Room in front for the chunk's length and type, and the zlib header.
  const size_t head = part.first ? 10 : 8;
  std::vector<uint8_t> &out = packed.chunk;
  if (part.indexed) {
    packed.ok = deflatePart(data, size, dictionary, dictionaryBytes, part.last, 6, Z_DEFAULT_STRATEGY, out, head);
  } else {
    packed.ok = deflatePart(data, size, dictionary, dictionaryBytes, part.last, 6, Z_RLE, out, head);
    if (packed.ok && out.size() - head < size / 3) {
      std::vector<uint8_t> again;
      if (deflatePart(data, size, dictionary, dictionaryBytes, part.last, 6, Z_DEFAULT_STRATEGY, again, head) &&
          again.size() < out.size())
        out.swap(again);
    }
  }
  if (!packed.ok) return packed;
  if (part.first) {
    // The zlib header: deflate with a 32 KiB window, no dictionary.
    out[8] = 0x78;
    out[9] = 0x5E;
  }
  put32(out.data(), static_cast<uint32_t>(out.size() - 8));
  std::memcpy(out.data() + 4, "IDAT", 4);
  uint8_t crc[4];
  put32(crc, static_cast<uint32_t>(crc32_z(0, out.data() + 4, out.size() - 4)));
  out.insert(out.end(), crc, crc + 4);
  return packed;
}

class PngSink : public RowSink {
 public:
  PngSink(std::FILE *file, Limits *limits) : file_(file), limits_(limits) {}
  ~PngSink() override {
    // Parts still deflating finish before their buffers go.
    for (auto &pending : pending_)
      if (pending.valid()) pending.wait();
    if (counted_) gActiveSinks.fetch_sub(1);
  }

  bool takesBgr() const override { return true; }

  bool begin(const ImageShape &shape, Outcome &outcome) override {
    shape_ = shape;
    if (limits_ != nullptr && !limits_->rows(outcome, static_cast<uint64_t>(shape.width))) return false;
    const size_t w = static_cast<size_t>(shape.width);
    bits_ = shape.indexed ? shape.bits : 8;
    bpp_ = shape.indexed ? 1 : 3;
    rowBytes_ = shape.indexed ? (w * static_cast<size_t>(bits_) + 7) / 8 : 3 * w;
    if (rowBytes_ == 0) return outcome.fail(Failure::Internal, "PNG of width 0");
    contextRows_ = (WINDOW + rowBytes_) / (rowBytes_ + 1);
    part_.raw.assign(rowBytes_, 0);  // the row above the first: zeros
    part_.first = true;
    counted_ = true;
    const unsigned sinks = gActiveSinks.fetch_add(1) + 1;
    // Each part in the works holds about five times its size (rows, their
    // filtered bytes, the output, deflate's state): a few are enough to
    // keep the cores busy (two for each, so that none waits while the rows
    // of the next are read) and the memory small.
    threads_ = std::clamp(2 * hardwareThreads() / sinks, 1u, MAX_PARTS_IN_FLIGHT);

    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (!write(signature, sizeof signature)) return failed(outcome);
    uint8_t header[13];
    put32(header, static_cast<uint32_t>(shape.width));
    put32(header + 4, static_cast<uint32_t>(shape.height));
    header[8] = static_cast<uint8_t>(bits_);
    header[9] = shape.indexed ? 3 : 2;  // palette or RGB
    header[10] = header[11] = header[12] = 0;  // deflate, adaptive filters, no interlace
    if (!chunk("IHDR", header, sizeof header)) return failed(outcome);
    if (!shape.profile.empty() && !writeProfile(shape.profile, outcome)) return false;
    if (shape.indexed) {
      std::vector<uint8_t> palette;
      for (const Rgb &c : shape.palette) palette.insert(palette.end(), {c.r, c.g, c.b});
      if (!chunk("PLTE", palette.data(), palette.size())) return failed(outcome);
    }
    if (shape.density.known()) {
      uint8_t physical[9];
      put32(physical, perMetreFromPerInch(shape.density.x));
      put32(physical + 4, perMetreFromPerInch(shape.density.y));
      physical[8] = 1;  // per metre
      if (!chunk("pHYs", physical, sizeof physical)) return failed(outcome);
    }
    return true;
  }

  bool carriesProfile() const override { return true; }

  bool writeRow(const uint8_t *row, Outcome &outcome) override {
    const size_t w = static_cast<size_t>(shape_.width);
    const size_t at = part_.raw.size();
    part_.raw.resize(at + rowBytes_);
    uint8_t *out = part_.raw.data() + at;
    if (shape_.indexed) {
      packIndices(row, bits_, w, out);
    } else {
      rowToRgb(shape_, row, out);
    }
    ++rows_;
    ++partRows_;
    if (partRows_ * (rowBytes_ + 1) >= PART_BYTES && rows_ < shape_.height) return send(outcome);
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
  // iCCP: a name, deflate, the profile deflated.
  bool writeProfile(const std::vector<uint8_t> &profile, Outcome &outcome) {
    static const char name[] = "ICC profile";
    uLongf packedSize = compressBound(static_cast<uLong>(profile.size()));
    if (limits_ != nullptr &&
        !limits_->take(outcome, "a colour profile of " + std::to_string(profile.size()) + " bytes", packedSize))
      return false;
    std::vector<uint8_t> data(sizeof name + 1 + packedSize);
    std::memcpy(data.data(), name, sizeof name);  // with its terminating zero
    data[sizeof name] = 0;                        // deflate
    if (compress2(data.data() + sizeof name + 1, &packedSize, profile.data(), static_cast<uLong>(profile.size()),
                  Z_BEST_COMPRESSION) != Z_OK)
      return outcome.fail(Failure::Internal, "cannot deflate the colour profile");
    data.resize(sizeof name + 1 + packedSize);
    return chunk("iCCP", data.data(), data.size()) || failed(outcome);
  }

  // Hands the part to a thread (or packs it here) and starts the next one
  // with the rows it needs in front: those of its dictionary and the one
  // above them.
  bool send(Outcome &outcome) {
    part_.rowBytes = rowBytes_;
    part_.bpp = bpp_;
    part_.indexed = shape_.indexed;
    Part next;
    const size_t rows = part_.raw.size() / rowBytes_;
    const size_t keep = std::min(contextRows_ + 1, rows);
    next.raw.reserve((keep + PART_BYTES / (rowBytes_ + 1) + 1) * rowBytes_);
    next.raw.assign(part_.raw.end() - static_cast<std::ptrdiff_t>(keep * rowBytes_), part_.raw.end());
    next.contextRows = keep - 1;
    auto job = std::make_shared<Part>(std::move(part_));
    part_ = std::move(next);
    partRows_ = 0;
    if (threads_ > 1) {
      try {
        pending_.push_back(std::async(std::launch::async, [job] { return packPart(*job); }));
      } catch (const std::system_error &) {
        pending_.push_back(std::async(std::launch::deferred, [job] { return packPart(*job); }));
      }
    } else {
      pending_.push_back(std::async(std::launch::deferred, [job] { return packPart(*job); }));
    }
    // At most one part per thread in the works.
    while (pending_.size() > threads_)
      if (!writeOldest(outcome)) return false;
    return true;
  }

  bool writeOldest(Outcome &outcome) {
    Packed packed = pending_.front().get();
    pending_.pop_front();
    if (!packed.ok) return outcome.fail(Failure::Internal, "cannot compress the PNG (out of memory)");
    adler_ = static_cast<uint32_t>(adler32_combine(adler_, packed.adler, static_cast<z_off_t>(packed.length)));
    if (!write(packed.chunk.data(), packed.chunk.size())) return failed(outcome);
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

  bool failed(Outcome &outcome) {
    return outcome.fail(Failure::Output, std::string("cannot write: ") + std::strerror(errno));
  }

  std::FILE *file_;
  Limits *limits_;
  ImageShape shape_;
  int bits_ = 8;
  size_t bpp_ = 3, rowBytes_ = 0, contextRows_ = 0;
  Part part_;
  int32_t rows_ = 0;
  size_t partRows_ = 0;
  std::deque<std::future<Packed>> pending_;
  unsigned threads_ = 1;
  bool counted_ = false;
  uint32_t adler_ = 1;
};

}  // namespace

std::unique_ptr<RowSink> makePngSink(std::FILE *file, Limits *limits) {
  return std::make_unique<PngSink>(file, limits);
}

}  // namespace host
