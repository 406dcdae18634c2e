// GIF through the Windows Imaging Component: the blocks are read here (the
// screen, the first frame's place, colours and transparent index, and how
// many frames there are), WIC decodes the first frame's indices. As on
// POSIX, the frame sits on the logical screen, and what it leaves
// uncovered and its transparent colour come out transparent (the
// conversion composites them on white, with a note).
#include <cstring>

#include "host/formats/codecs.h"
#include "host/formats/wic.h"

namespace host {

namespace {

class GifSource : public wic::Source {
 public:
  explicit GifSource(std::FILE *file) : Source(file, "GIF", GUID_ContainerFormatGif) {}

  bool readRow(uint8_t *rgba, Outcome &outcome) override {
    if (next_ >= height_) return outcome.fail(Failure::Internal, "read past the last row");
    std::memset(rgba, 0, static_cast<size_t>(width_) * 4u);  // uncovered: transparent
    const int64_t y = int64_t{next_} - top_;
    if (y >= 0 && y < frameHeight_) {
      const WICRect row{0, static_cast<INT>(y), static_cast<INT>(frameWidth_), 1};
      const HRESULT hr = frame_->CopyPixels(&row, frameWidth_, frameWidth_, line_.data());
      if (FAILED(hr)) return damaged(outcome, std::string(TRUNCATED) + " (" + wic::hresult(hr) + ")");
      for (uint32_t x = 0; x < frameWidth_ && left_ + x < static_cast<uint32_t>(width_); ++x) {
        const uint8_t i = line_[x];
        if (i == transparent_) continue;
        uint8_t *p = rgba + 4 * static_cast<size_t>(left_ + x);
        p[0] = colours_[i].r, p[1] = colours_[i].g, p[2] = colours_[i].b, p[3] = 0xFF;
      }
    }
    ++next_;
    return true;
  }

 private:
  // The blocks, read in order to the end: WIC decodes every frame as it
  // opens the file, so all of them are asked of the budget. The first
  // frame answers to the same limits as on POSIX (LZW's longest string is
  // 4096 pixels, each code at least 9 bits: a byte carries fewer than 4096
  // pixels of a frame).
  bool peek(wic::HeaderReader &, Limits &limits, Outcome &outcome) override {
    uint8_t head[13];
    if (std::fread(head, 1, 13, file_) != 13 || (std::memcmp(head, "GIF87a", 6) != 0 && std::memcmp(head, "GIF89a", 6) != 0))
      return damaged(outcome, "no GIF header");
    const uint32_t sw = head[6] | head[7] << 8, sh = head[8] | head[9] << 8;
    if (sw == 0 || sh == 0) return damaged(outcome, "bad screen size");
    if (!limits.pixels(outcome, "image", sw, sh) || !limits.rows(outcome, sw)) return false;
    width_ = static_cast<int32_t>(sw);
    height_ = static_cast<int32_t>(sh);
    colours_.assign(256, {0, 0, 0});
    if ((head[10] & 0x80) != 0 && !readColours(head[10], true)) return damaged(outcome, TRUNCATED);
    // The depth of the first frame's colours, or the screen's.
    fileBits_ = (head[10] & 0x80) != 0 ? (head[10] & 7) + 1 : 8;
    filePalette_ = true;
    uint64_t frames = 0, held = 0;
    const char *why = nullptr;  // what stopped the walk before the trailer
    while (why == nullptr) {
      const int block = std::fgetc(file_);
      if (block == 0x3B) break;
      if (block == 0x21) {
        const int label = std::fgetc(file_);
        if (label == EOF || !skipBlocks(label == 0xF9 && frames == 0)) why = TRUNCATED;
        continue;
      }
      if (block != 0x2C) {
        why = block == EOF ? TRUNCATED : "unknown block where a frame belongs";
        break;
      }
      uint8_t d[9];
      if (std::fread(d, 1, 9, file_) != 9) {
        why = TRUNCATED;
        break;
      }
      const uint32_t fw = d[4] | d[5] << 8, fh = d[6] | d[7] << 8;
      if (frames == 0) {
        left_ = d[0] | d[1] << 8;
        top_ = d[2] | d[3] << 8;
        if (fw == 0 || fh == 0) return damaged(outcome, "bad frame size");
        if (!limits.pixels(outcome, "frame", fw, fh) || !limits.fillable(outcome, "frame", fw, fh, fw, 4096) ||
            !limits.rows(outcome, fw))
          return false;
        frameWidth_ = fw;
        frameHeight_ = fh;
        if ((d[8] & 0x80) != 0) fileBits_ = (d[8] & 7) + 1;
      }
      held = Limits::plus(held, Limits::times(fw, fh));
      if (((d[8] & 0x80) != 0 && !(frames == 0 ? readColours(d[8], false) : skipColours(d[8]))) ||
          std::fgetc(file_) == EOF || !skipBlocks(false)) {  // LZW's first code size, then the data
        why = TRUNCATED;
        break;
      }
      ++frames;
    }
    // A frame cut short after the first is WIC's to judge.
    if (frames == 0) return damaged(outcome, why != nullptr ? why : "no image in it");
    if (!limits.take(outcome,
                     "a GIF of " + std::to_string(frames) + (frames == 1 ? " frame" : " frames") + ", " +
                         std::to_string(held) + " pixels in all (the Windows Imaging Component decodes every frame)",
                     held))
      return false;
    hasAlpha_ = transparent_ >= 0 || left_ > 0 || top_ > 0 || left_ + frameWidth_ < sw || top_ + frameHeight_ < sh;
    line_.assign(frameWidth_, 0);
    return true;
  }

  // Data sub-blocks to the terminator; the first of a graphic control
  // extension gives the transparent index.
  bool skipBlocks(bool control) {
    uint8_t data[256];
    for (int size = std::fgetc(file_); size != 0; size = std::fgetc(file_), control = false) {
      if (size == EOF || std::fread(data, 1, static_cast<size_t>(size), file_) != static_cast<size_t>(size)) return false;
      if (control && size >= 4 && (data[0] & 1) != 0) transparent_ = data[3];
    }
    return true;
  }

  // The frame's indices as they are.
  bool prepare(Outcome &outcome) override {
    WICPixelFormatGUID format{};
    if (FAILED(frame_->GetPixelFormat(&format)) || format != GUID_WICPixelFormat8bppIndexed)
      return unsupported(outcome, "the Windows Imaging Component gives its frame in another pixel format");
    return true;
  }

  // A colour table of the size `flags` gives: the screen's (the frame's
  // colours unless it has its own) or the first frame's.
  bool readColours(uint8_t flags, bool screen) {
    const size_t n = size_t{2} << (flags & 7);
    uint8_t table[768];
    if (std::fread(table, 3, n, file_) != n) return false;
    if (!screen) colours_.assign(256, {0, 0, 0});
    for (size_t i = 0; i < n; ++i) colours_[i] = {table[3 * i], table[3 * i + 1], table[3 * i + 2]};
    return true;
  }
  bool skipColours(uint8_t flags) {
    uint8_t table[768];
    const size_t n = size_t{2} << (flags & 7);
    return std::fread(table, 3, n, file_) == n;
  }

  uint32_t left_ = 0, top_ = 0;
  int transparent_ = -1;
  std::vector<Rgb> colours_;
  std::vector<uint8_t> line_;
};

}  // namespace

std::unique_ptr<RowSource> openGifSource(std::FILE *file, Limits &limits, Outcome &outcome) {
  auto source = std::make_unique<GifSource>(file);
  if (!source->open(limits, outcome)) return nullptr;
  return source;
}

}  // namespace host
