// The source and sink factories of image.h, over the readers and writers.
#include <cerrno>
#include <cstring>

#include "host/formats/codecs.h"

namespace host {

Limits pixelLimit(uint64_t maxPixels) {
  Limits limits;
  limits.maxPixels = maxPixels;
  limits.maxPixelsGiven = true;
  return limits;
}

std::unique_ptr<RowSource> openSource(const std::string &path, FileKind kind, Limits &limits, Outcome &outcome) {
  std::FILE *file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    outcome.fail(Failure::Input, std::string("cannot open: ") + std::strerror(errno));
    return nullptr;
  }
  switch (kind) {
    case FileKind::Png: return openPngSource(file, limits, outcome);
    case FileKind::Bmp: return openBmpSource(file, limits, outcome);
    case FileKind::Ppm:
    case FileKind::Pgm:
    case FileKind::Pbm:
    case FileKind::Pam: return openPnmSource(file, limits, outcome);
#if PICT_HOST_PHOTO_FORMATS || PICT_HOST_WIC
    case FileKind::Jpeg: return openJpegSource(file, limits, outcome);
    case FileKind::Gif: return openGifSource(file, limits, outcome);
    case FileKind::Tiff: return openTiffSource(file, limits, outcome);
#else
    case FileKind::Jpeg:
    case FileKind::Gif:
    case FileKind::Tiff:
#endif
#if PICT_HOST_PHOTO_FORMATS
    case FileKind::Webp: return openWebpSource(file, limits, outcome);
#else
    // Without libwebp (WIC has no WebP codec of its own, the page none).
    case FileKind::Webp:
      std::fclose(file);
      outcome.fail(Failure::Unsupported, std::string(kindName(kind)) + " image: this build of pict does not read it");
      return nullptr;
#endif
    default: break;
  }
  std::fclose(file);
  outcome.fail(Failure::Format, "not an image the host reads");
  return nullptr;
}

std::unique_ptr<RowSource> openSource(const std::string &path, FileKind kind, uint64_t maxPixels, Outcome &outcome) {
  Limits limits = pixelLimit(maxPixels);
  return openSource(path, kind, limits, outcome);
}

std::unique_ptr<RowSink> makeSink(FileKind kind, std::FILE *file, const SinkOptions &options, Limits *limits) {
  switch (kind) {
    case FileKind::Png: return makePngSink(file, limits);
    case FileKind::Bmp: return makeBmpSink(file, limits);
    case FileKind::Ppm:
    case FileKind::Pgm:
    case FileKind::Pbm:
    case FileKind::Pam: return makePnmSink(file, kind, options.dither, limits);
#if PICT_HOST_PHOTO_FORMATS || PICT_HOST_WIC
    // The usual qualities: libjpeg's cjpeg and libwebp's cwebp.
    case FileKind::Jpeg: return makeJpegSink(file, options.quality > 0 ? options.quality : 90, limits);
    case FileKind::Tiff: return makeTiffSink(file, options.lzw, limits);
#endif
#if PICT_HOST_PHOTO_FORMATS
    case FileKind::Webp: return makeWebpSink(file, options.quality > 0 ? options.quality : 75, options.lossless, limits);
#endif
    default: return nullptr;
  }
}

}  // namespace host
