// PNG through the Windows Imaging Component (windowscodecs), Windows's own
// codec, since there is no libpng for MinGW: a reader that hands out RGBA
// rows (WIC converts palette, grey, 16-bit and transparency) and a writer
// for palette and RGB images, both on wic.h's.
#include <cstring>

#include "host/formats/codecs.h"
#include "host/formats/wic.h"

namespace host {

namespace {

using wic::Com;

class PngSource : public wic::Source {
 public:
  explicit PngSource(std::FILE *file) : Source(file, "PNG", GUID_ContainerFormatPng) {}

 private:
  // The signature, IHDR, and the chunks before the first IDAT for pHYs;
  // then --max-pixels, the input-size rule (deflate packs at most 1032
  // bytes into one, and the data is the rows at the file's own depth, each
  // with its filter byte), the rows, and the image WIC holds decoded.
  bool peek(wic::HeaderReader &header, Limits &limits, Outcome &outcome) override {
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    uint8_t head[8] = {}, ihdr[4] = {};
    uint32_t length = 0, w = 0, h = 0, depth = 0, type = 0;
    header.setLittle(false);
    if (!header.bytes(0, head, 8) || std::memcmp(head, signature, 8) != 0 || !header.u32(8, length) ||
        !header.bytes(12, ihdr, 4) || std::memcmp(ihdr, "IHDR", 4) != 0 || length != 13 || !header.u32(16, w) ||
        !header.u32(20, h) || !header.u8(24, depth) || !header.u8(25, type))
      return damaged(outcome, "no image header");
    if (w == 0 || h == 0 || w > 0x7FFFFFFF || h > 0x7FFFFFFF) return damaged(outcome, "bad image size");
    const uint64_t channels = type == 2 ? 3 : type == 4 ? 2 : type == 6 ? 4 : 1;
    const uint64_t rowBits = Limits::times(Limits::times(w, channels), depth);
    if (!limits.pixels(outcome, "image", w, h) ||
        !limits.fillable(outcome, "image", w, h, 1 + (rowBits + 7) / 8, 1032) || !limits.rows(outcome, w))
      return false;
    // WIC makes grey with alpha and RGB with a transparent colour RGBA.
    const uint64_t heldBits = Limits::times(Limits::times(w, type == 0 || type == 3 ? 1 : 4), depth);
    if (!limits.take(outcome,
                     "a PNG image of " + std::to_string(w) + " x " + std::to_string(h) +
                         " pixels (decoded whole by the Windows Imaging Component)",
                     Limits::times((heldBits + 7) / 8, h)))
      return false;
    width_ = static_cast<int32_t>(w);
    height_ = static_cast<int32_t>(h);
    fileBits_ = static_cast<int>(depth * channels);
    filePalette_ = type == 3;
    frameWidth_ = w;
    frameHeight_ = h;
    // WIC gives 96 pixels an inch where the file says nothing: only a pHYs
    // in metres counts.
    for (uint64_t at = 8;;) {
      uint8_t kind[4] = {};
      uint32_t unit = 0;
      if (!header.u32(at, length) || !header.bytes(at + 4, kind, 4) || std::memcmp(kind, "IDAT", 4) == 0 ||
          std::memcmp(kind, "IEND", 4) == 0)
        break;
      if (std::memcmp(kind, "pHYs", 4) == 0) {
        statesResolution_ = length == 9 && header.u8(at + 16, unit) && unit == 1;
        break;
      }
      at = Limits::plus(at, Limits::plus(length, 12));
    }
    return true;
  }

  bool prepare(Outcome &outcome) override {
    hasAlpha_ = formatHasAlpha();
    return convert(frame_.get(), outcome);
  }

  // An alpha channel, or a palette with a transparent entry.
  bool formatHasAlpha() {
    WICPixelFormatGUID format{};
    if (FAILED(frame_->GetPixelFormat(&format))) return false;
    Com<IWICComponentInfo> component;
    Com<IWICPixelFormatInfo2> info;
    BOOL transparency = FALSE;
    if (SUCCEEDED(factory_->CreateComponentInfo(format, component.out())) &&
        SUCCEEDED(component->QueryInterface(IID_IWICPixelFormatInfo2, reinterpret_cast<void **>(info.out()))) &&
        SUCCEEDED(info->SupportsTransparency(&transparency)) && transparency)
      return true;
    Com<IWICPalette> palette;
    BOOL paletteAlpha = FALSE;
    return SUCCEEDED(factory_->CreatePalette(palette.out())) &&
           SUCCEEDED(frame_->CopyPalette(palette.get())) &&
           SUCCEEDED(palette->HasAlpha(&paletteAlpha)) && paletteAlpha;
  }
};

}  // namespace

std::unique_ptr<RowSource> openPngSource(std::FILE *file, Limits &limits, Outcome &outcome) {
  auto source = std::make_unique<PngSource>(file);
  if (!source->open(limits, outcome)) return nullptr;
  return source;
}

std::unique_ptr<RowSink> makePngSink(std::FILE *file, Limits *limits) {
  return wic::makeSink(file, wic::SinkFormat{GUID_ContainerFormatPng, "PNG", true}, limits);
}

}  // namespace host
