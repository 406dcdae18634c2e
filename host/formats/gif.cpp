// The GIF reader, through giflib: the first frame, placed on the logical
// screen; what the frame leaves uncovered and its transparent colour come
// out transparent (the conversion composites them on white, with a note).
// Rows stream, but for an interlaced frame, whose rows come in four passes.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>

#include "host/base/limits.h"
#include "host/formats/codecs.h"

namespace host {

namespace {

int gifRead(GifFileType *gif, GifByteType *data, int length) {
  auto *file = static_cast<std::FILE *>(gif->UserData);
  return static_cast<int>(std::fread(data, 1, static_cast<size_t>(length), file));
}

class GifSource : public RowSource {
 public:
  explicit GifSource(std::FILE *file) : file_(file), buffer_(STREAM_BUFFER) {
    std::setvbuf(file_, buffer_.data(), _IOFBF, buffer_.size());
  }
  ~GifSource() override {
    close();
    std::fclose(file_);
  }

  // `limits` are asked the first time, not again when the file is read anew.
  bool start(Limits *limits, Outcome &outcome) {
    int error = 0;
    gif_ = DGifOpen(file_, gifRead, &error);
    if (gif_ == nullptr) return damaged(outcome, error);
    if (gif_->SWidth <= 0 || gif_->SHeight <= 0) return outcome.fail(Failure::Format, "damaged GIF: bad screen size");
    const auto sw = static_cast<uint64_t>(gif_->SWidth), sh = static_cast<uint64_t>(gif_->SHeight);
    if (limits != nullptr && (!limits->pixels(outcome, "image", sw, sh) || !limits->rows(outcome, sw))) return false;
    width_ = gif_->SWidth;
    height_ = gif_->SHeight;
    // Up to the first frame: its graphic control (transparency) and its place.
    for (;;) {
      GifRecordType type = UNDEFINED_RECORD_TYPE;
      if (DGifGetRecordType(gif_, &type) == GIF_ERROR) return damaged(outcome, gif_->Error);
      if (type == TERMINATE_RECORD_TYPE) return outcome.fail(Failure::Format, "damaged GIF: no image in it");
      if (type == EXTENSION_RECORD_TYPE) {
        int code = 0;
        GifByteType *block = nullptr;
        if (DGifGetExtension(gif_, &code, &block) == GIF_ERROR) return damaged(outcome, gif_->Error);
        if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4 && (block[1] & 1) != 0)
          transparent_ = block[4];
        while (block != nullptr)
          if (DGifGetExtensionNext(gif_, &block) == GIF_ERROR) return damaged(outcome, gif_->Error);
        continue;
      }
      if (type == IMAGE_DESC_RECORD_TYPE) break;
    }
    if (DGifGetImageDesc(gif_) == GIF_ERROR) return damaged(outcome, gif_->Error);
    const GifImageDesc &d = gif_->Image;
    if (d.Width <= 0 || d.Height <= 0 || d.Left < 0 || d.Top < 0)
      return outcome.fail(Failure::Format, "damaged GIF: bad frame size");
    // LZW's longest string is 4096 pixels, each code at least 9 bits: a
    // byte carries fewer than 4096 pixels of the frame.
    const auto fw = static_cast<uint64_t>(d.Width), fh = static_cast<uint64_t>(d.Height);
    if (limits != nullptr &&
        (!limits->pixels(outcome, "frame", fw, fh) || !limits->fillable(outcome, "frame", fw, fh, fw, 4096) ||
         !limits->rows(outcome, fw) ||
         (d.Interlace && !limits->take(outcome,
                                       "an interlaced GIF frame of " + std::to_string(fw) + " x " + std::to_string(fh) +
                                           " pixels (read whole before its first row)",
                                       fw, fh))))
      return false;
    const ColorMapObject *map = d.ColorMap != nullptr ? d.ColorMap : gif_->SColorMap;
    colours_.assign(256, {0, 0, 0});
    if (map != nullptr)
      for (int i = 0; i < map->ColorCount && i < 256; ++i)
        colours_[static_cast<size_t>(i)] = {map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue};
    frame_ = d;
    fileBits_ = map != nullptr ? std::max(map->BitsPerPixel, 1) : 8;
    filePalette_ = true;
    hasAlpha_ = transparent_ >= 0 || d.Left > 0 || d.Top > 0 || d.Left + d.Width < width_ || d.Top + d.Height < height_;
    line_.assign(static_cast<size_t>(d.Width), 0);
    next_ = 0;
    return true;
  }

  bool readRow(uint8_t *rgba, Outcome &outcome) override {
    if (next_ >= height_) return outcome.fail(Failure::Internal, "read past the last row");
    std::memset(rgba, 0, static_cast<size_t>(width_) * 4u);  // uncovered: transparent
    const int y = next_ - frame_.Top;
    if (y >= 0 && y < frame_.Height) {
      const uint8_t *indices = nullptr;
      if (frame_.Interlace) {
        if (whole_.empty() && !readInterlaced(outcome)) return false;
        indices = whole_.data() + static_cast<size_t>(y) * static_cast<size_t>(frame_.Width);
      } else {
        if (DGifGetLine(gif_, line_.data(), frame_.Width) == GIF_ERROR) return damaged(outcome, gif_->Error);
        indices = line_.data();
      }
      for (int x = 0; x < frame_.Width && frame_.Left + x < width_; ++x) {
        const uint8_t i = indices[x];
        if (i == transparent_) continue;
        uint8_t *p = rgba + 4 * static_cast<size_t>(frame_.Left + x);
        p[0] = colours_[i].r, p[1] = colours_[i].g, p[2] = colours_[i].b, p[3] = 0xFF;
      }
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
    transparent_ = -1;
    return start(nullptr, outcome);
  }


 private:
  // The four passes of an interlaced frame into one buffer.
  bool readInterlaced(Outcome &outcome) {
    const size_t w = static_cast<size_t>(frame_.Width);
    whole_.assign(w * static_cast<size_t>(frame_.Height), 0);
    static const int starts[] = {0, 4, 2, 1}, steps[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
      for (int y = starts[pass]; y < frame_.Height; y += steps[pass])
        if (DGifGetLine(gif_, whole_.data() + static_cast<size_t>(y) * w, frame_.Width) == GIF_ERROR) {
          whole_.clear();
          return damaged(outcome, gif_->Error);
        }
    return true;
  }
  void close() {
    if (gif_ != nullptr) {
      int error = 0;
      DGifCloseFile(gif_, &error);
    }
    gif_ = nullptr;
  }
  bool damaged(Outcome &outcome, int error) {
    if (error == D_GIF_ERR_READ_FAILED || error == D_GIF_ERR_EOF_TOO_SOON)
      return outcome.fail(Failure::Format, std::string("damaged GIF: ") + TRUNCATED);
    if (error == D_GIF_ERR_NOT_ENOUGH_MEM) return outcome.fail(Failure::Internal, "out of memory");
    const char *text = GifErrorString(error);
    return outcome.fail(Failure::Format, std::string("damaged GIF: ") + (text != nullptr ? text : "unreadable"));
  }

  std::FILE *file_;
  std::vector<char> buffer_;
  GifFileType *gif_ = nullptr;
  GifImageDesc frame_{};
  int transparent_ = -1;
  std::vector<Rgb> colours_;
  std::vector<uint8_t> line_, whole_;
  int32_t next_ = 0;
};

}  // namespace

std::unique_ptr<RowSource> openGifSource(std::FILE *file, Limits &limits, Outcome &outcome) {
  auto source = std::make_unique<GifSource>(file);
  if (!source->start(&limits, outcome)) return nullptr;
  return source;
}

}  // namespace host
