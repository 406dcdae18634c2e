// TIFF through the Windows Imaging Component: a reader that reads the first
// directory itself (size, samples, strips or tiles, resolution) before WIC
// decodes the first page a strip or a tile at a time, and a writer of RGB
// or palette rows, compressed as asked where the encoder compresses.
#include <algorithm>

#include "host/formats/codecs.h"
#include "host/formats/wic.h"

namespace host {

namespace {

// The tags the reader asks of the first directory.
enum Tag : uint32_t {
  WIDTH = 256, LENGTH = 257, BITS = 258, PHOTOMETRIC = 262, SAMPLES = 277, ROWS_PER_STRIP = 278, X_RESOLUTION = 282,
  Y_RESOLUTION = 283, RESOLUTION_UNIT = 296, TILE_WIDTH = 322, TILE_LENGTH = 323, EXTRA_SAMPLES = 338,
};

class TiffSource : public wic::Source {
 public:
  explicit TiffSource(std::FILE *file) : Source(file, "TIFF", GUID_ContainerFormatTiff) {}

 private:
  // The first directory (classic or BigTIFF); then, as libtiff's reader
  // asks: --max-pixels, the input-size rule (deflate's 1032 to 1, and
  // CCITT's few bits for a blank row of a bilevel image), the rows; and
  // the strip or tile WIC decodes at once.
  bool peek(wic::HeaderReader &header, Limits &limits, Outcome &outcome) override {
    uint8_t order[2] = {};
    uint32_t version = 0;
    uint64_t ifd = 0;
    if (!header.bytes(0, order, 2) || order[0] != order[1] || (order[0] != 'I' && order[0] != 'M'))
      return damaged(outcome, "no TIFF header");
    header.setLittle(order[0] == 'I');
    const bool big = header.u16(2, version) && version == 43;
    uint32_t ifd32 = 0;
    if (big ? !header.u64(8, ifd) : !(version == 42 && header.u32(4, ifd32)))
      return damaged(outcome, "no TIFF header");
    if (!big) ifd = ifd32;
    uint64_t count = 0;
    uint32_t count16 = 0;
    if (big ? !header.u64(ifd, count) : !header.u16(ifd, count16)) return damaged(outcome, TRUNCATED);
    if (!big) count = count16;
    const uint64_t entrySize = big ? 20 : 12, fieldSize = big ? 8 : 4;
    if (Limits::times(count, entrySize) > header.fileSize()) return damaged(outcome, "directory larger than the file");
    uint64_t values[EXTRA_SAMPLES + 1] = {};
    bool present[EXTRA_SAMPLES + 1] = {};
    for (uint64_t i = 0; i < count; ++i) {
      const uint64_t entry = ifd + (big ? 8 : 2) + i * entrySize;
      uint32_t tag = 0, type = 0, count32 = 0;
      uint64_t n = 0;
      if (!header.u16(entry, tag) || !header.u16(entry + 2, type)) return damaged(outcome, TRUNCATED);
      if (big ? !header.u64(entry + 4, n) : !header.u32(entry + 4, count32)) return damaged(outcome, TRUNCATED);
      if (!big) n = count32;
      if (tag > EXTRA_SAMPLES || n == 0) continue;
      // The first value of a SHORT, LONG or LONG8 field, in the entry or where it points.
      const uint64_t size = type == 3 ? 2 : type == 4 ? 4 : type == 16 ? 8 : 0;
      uint64_t at = entry + (big ? 12 : 8), value = 0;
      uint32_t small = 0;
      if (size != 0 && Limits::times(n, size) > fieldSize) {
        uint64_t pointer = 0;
        if (big ? !header.u64(at, pointer) : !header.u32(at, small)) return damaged(outcome, TRUNCATED);
        at = big ? pointer : small;
      }
      if (size == 2 && header.u16(at, small)) value = small;
      else if (size == 4 && header.u32(at, small)) value = small;
      else if (size == 8 && !header.u64(at, value)) value = 0;
      present[tag] = true;
      values[tag] = tag == EXTRA_SAMPLES ? n : value;
    }
    const uint64_t w = values[WIDTH], h = values[LENGTH];
    if (w == 0 || h == 0 || w > 0x7FFFFFFF || h > 0x7FFFFFFF) return damaged(outcome, "bad image size");
    if (!limits.pixels(outcome, "image", w, h)) return false;
    const uint64_t bits = present[BITS] ? values[BITS] : 1, samples = present[SAMPLES] ? values[SAMPLES] : 1;
    const uint64_t rowBytes = (Limits::times(Limits::times(w, bits), samples) + 7) / 8;
    const uint64_t perByte = Limits::times(bits, samples) == 1 ? Limits::times(rowBytes, 4) : 1032;
    if (!limits.fillable(outcome, "image", w, h, rowBytes, std::max<uint64_t>(perByte, 1032)) ||
        !limits.rows(outcome, w))
      return false;
    // WIC widens samples of fewer than 8 bits to bytes, and holds a whole
    // strip (the whole image when the file has no RowsPerStrip) or tile.
    const uint64_t pixelBytes = (Limits::times(std::max<uint64_t>(bits, 8), samples) + 7) / 8;
    const bool tiled = present[TILE_WIDTH] && present[TILE_LENGTH];
    const uint64_t bandWidth = tiled ? values[TILE_WIDTH] : w;
    const uint64_t bandRows = tiled ? values[TILE_LENGTH] : std::min(present[ROWS_PER_STRIP] ? values[ROWS_PER_STRIP] : h, h);
    const std::string band = tiled ? "a TIFF tile of " + std::to_string(bandWidth) + " x " + std::to_string(bandRows) + " pixels"
                                   : "a TIFF strip of " + std::to_string(bandRows) + " rows of " + std::to_string(w) + " pixels";
    if (!limits.take(outcome, band + " (decoded at once by the Windows Imaging Component)",
                     Limits::times(Limits::times(bandWidth, bandRows), pixelBytes)))
      return false;
    hasAlpha_ = values[EXTRA_SAMPLES] > 0;
    fileBits_ = static_cast<int>(std::min<uint64_t>(bits * samples, 1024));
    filePalette_ = present[PHOTOMETRIC] && values[PHOTOMETRIC] == 3;
    // Resolution in inches, or in centimetres; none without a unit.
    statesResolution_ = present[X_RESOLUTION] && present[Y_RESOLUTION] &&
                        (!present[RESOLUTION_UNIT] || values[RESOLUTION_UNIT] == 2 || values[RESOLUTION_UNIT] == 3);
    width_ = static_cast<int32_t>(w);
    height_ = static_cast<int32_t>(h);
    frameWidth_ = static_cast<uint32_t>(w);
    frameHeight_ = static_cast<uint32_t>(h);
    return true;
  }

  bool refused(HRESULT hr, Outcome &outcome) override {
    if (hr == WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT || hr == E_NOTIMPL || hr == WINCODEC_ERR_UNSUPPORTEDOPERATION)
      return unsupported(outcome, "the Windows Imaging Component does not read its layout (" + wic::hresult(hr) + ")");
    return Source::refused(hr, outcome);
  }
};

}  // namespace

std::unique_ptr<RowSource> openTiffSource(std::FILE *file, Limits &limits, Outcome &outcome) {
  auto source = std::make_unique<TiffSource>(file);
  if (!source->open(limits, outcome)) return nullptr;
  return source;
}

std::unique_ptr<RowSink> makeTiffSink(std::FILE *file, bool lzw, Limits *limits) {
  wic::SinkFormat format{GUID_ContainerFormatTiff, "TIFF", true};
  format.tiffCompression = lzw ? WICTiffCompressionLZW : WICTiffCompressionZIP;
  return wic::makeSink(file, format, limits);
}

}  // namespace host
