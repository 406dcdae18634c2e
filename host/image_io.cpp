// File kinds by name and by content, the source and sink factories, and the
// in-memory image.
#include "image_io.h"

#include <cerrno>
#include <cstring>

#include "formats.h"

namespace host {

namespace {

// Changes only A to Z, so the result does not depend on the locale and bytes outside ASCII pass
// unchanged.
std::string lower(std::string text) {
  for (char &c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

}  // namespace

// Takes the name without a dot and in either case. An empty or unlisted name is Unknown.
FileKind kindFromName(const std::string &name) {
  const std::string n = lower(name);
  if (n == "pict" || n == "pct" || n == "pic") return FileKind::Pict;
  if (n == "png") return FileKind::Png;
  if (n == "bmp" || n == "dib") return FileKind::Bmp;
  if (n == "ppm" || n == "pnm") return FileKind::Ppm;
  if (n == "pgm") return FileKind::Pgm;
  if (n == "pbm") return FileKind::Pbm;
  if (n == "pam") return FileKind::Pam;
  return FileKind::Unknown;
}

FileKind kindFromExtension(const std::string &path) {
  size_t slash = path.rfind('/');
  size_t dot = path.rfind('.');
  // A dot before the last slash belongs to a directory: in "a.b/file" the dot is at 1 and the
  // slash at 3, so there is no extension.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return FileKind::Unknown;
  return kindFromName(path.substr(dot + 1));
}

// With no default in the switch, a compiler can warn when a new kind is not listed here.
const char *kindName(FileKind kind) {
  switch (kind) {
    case FileKind::Pict: return "PICT";
    case FileKind::Png: return "PNG";
    case FileKind::Bmp: return "BMP";
    case FileKind::Ppm: return "PPM";
    case FileKind::Pgm: return "PGM";
    case FileKind::Pbm: return "PBM";
    case FileKind::Pam: return "PAM";
    case FileKind::Unknown: break;
  }
  return "unknown";
}

const char *kindExtension(FileKind kind) {
  switch (kind) {
    case FileKind::Pict: return "pict";
    case FileKind::Png: return "png";
    case FileKind::Bmp: return "bmp";
    case FileKind::Ppm: return "ppm";
    case FileKind::Pgm: return "pgm";
    case FileKind::Pbm: return "pbm";
    case FileKind::Pam: return "pam";
    case FileKind::Unknown: break;
  }
  return "";
}

// Never answers Unknown: whatever matches no signature, a head too short included, is taken for a
// PICT. That answer means "none of the others" and is no proof of the format.
FileKind sniffKind(const uint8_t *head, size_t length) {
  static const uint8_t pngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (length >= 8 && std::memcmp(head, pngSignature, 8) == 0) return FileKind::Png;
  if (length >= 2 && head[0] == 'B' && head[1] == 'M') return FileKind::Bmp;
  // The third byte must be a blank or start a comment, so that "P6" and a newline match but text
  // such as "P1x" does not.
  if (length >= 3 && head[0] == 'P' && head[1] >= '1' && head[1] <= '7' &&
      (head[2] == ' ' || head[2] == '\t' || head[2] == '\n' || head[2] == '\r' || head[2] == '#')) {
    switch (head[1]) {
      case '1': case '4': return FileKind::Pbm;
      case '2': case '5': return FileKind::Pgm;
      case '7': return FileKind::Pam;
      // What is left here is '3' and '6', the text and binary forms of PPM.
      default: return FileKind::Ppm;
    }
  }
  return FileKind::Pict;
}

std::unique_ptr<RowSource> openSource(const std::string &path, FileKind kind, uint64_t maxPixels,
                                      Outcome &outcome) {
  std::FILE *file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    // errno is read at once, before another call can change it.
    outcome.fail(Failure::Input, std::string("cannot open: ") + std::strerror(errno));
    return nullptr;
  }
  switch (kind) {
    // The opener is handed the file, and it is not closed here on these paths. Only kinds without
    // a reader, Pict and Unknown among them, reach the fclose below.
    case FileKind::Png: return openPngSource(file, maxPixels, outcome);
    case FileKind::Bmp: return openBmpSource(file, maxPixels, outcome);
    case FileKind::Ppm:
    case FileKind::Pgm:
    case FileKind::Pbm:
    case FileKind::Pam: return openPnmSource(file, maxPixels, outcome);
    default: break;
  }
  std::fclose(file);
  outcome.fail(Failure::Format, "not an image the host reads");
  return nullptr;
}

// Null means a kind with no writer here, such as Pict. No outcome is set and the file stays open,
// so the caller has to check for it. The last argument is not used.
std::unique_ptr<RowSink> makeSink(FileKind kind, std::FILE *file, const std::string &) {
  switch (kind) {
    case FileKind::Png: return makePngSink(file);
    case FileKind::Bmp: return makeBmpSink(file);
    case FileKind::Ppm:
    case FileKind::Pgm:
    case FileKind::Pbm:
    case FileKind::Pam: return makePnmSink(file, kind);
    default: return nullptr;
  }
}

namespace {
// An index beyond the palette shows as its first colour.
const Rgb &paletteEntry(const ImageShape &shape, uint8_t index) {
  return shape.palette[index < shape.palette.size() ? index : 0];
}
}  // namespace

void rowToRgb(const ImageShape &shape, const uint8_t *row, uint8_t *rgb) {
  const size_t w = static_cast<size_t>(shape.width);
  // Indexed rows have one byte a pixel, the others four. From the latter the alpha is dropped, not
  // blended against a background.
  if (shape.indexed) {
    for (size_t x = 0; x < w; ++x) {
      const Rgb &c = paletteEntry(shape, row[x]);
      rgb[3 * x] = c.r;
      rgb[3 * x + 1] = c.g;
      rgb[3 * x + 2] = c.b;
    }
  } else {
    for (size_t x = 0; x < w; ++x) {
      rgb[3 * x] = row[4 * x];
      rgb[3 * x + 1] = row[4 * x + 1];
      rgb[3 * x + 2] = row[4 * x + 2];
    }
  }
}

void MemoryImage::setSize(int32_t width, int32_t height, bool alpha) {
  width_ = width;
  height_ = height;
  hasAlpha_ = alpha;
  // Every byte 0xFF makes the image opaque white until rows are written. Pixels from an earlier
  // size are replaced, and both row counters start over.
  pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 4u, 0xFF);
  next_ = 0;
  written_ = 0;
}

bool MemoryImage::begin(const ImageShape &shape, Outcome &) {
  // Kept because writeRow() needs the palette and has to know whether rows are indices.
  shape_ = shape;
  setSize(shape.width, shape.height, false);
  return true;
}

bool MemoryImage::writeRow(const uint8_t *row, Outcome &outcome) {
  // Stops a surplus row from being written past the end of `pixels`.
  if (written_ >= height_) return outcome.fail(Failure::Internal, "more rows than the image holds");
  const size_t w = static_cast<size_t>(width_);
  // With a width of 10, row 3 starts at byte 120.
  uint8_t *out = pixels.data() + static_cast<size_t>(written_) * w * 4u;
  if (shape_.indexed) {
    for (size_t x = 0; x < w; ++x) {
      const Rgb &c = paletteEntry(shape_, row[x]);
      out[4 * x] = c.r;
      out[4 * x + 1] = c.g;
      out[4 * x + 2] = c.b;
      out[4 * x + 3] = 0xFF;
    }
  } else {
    // These rows are already RGBA in the layout of `pixels`, so they are copied whole, alpha
    // included.
    std::memcpy(out, row, w * 4u);
  }
  ++written_;
  return true;
}

bool MemoryImage::readRow(uint8_t *rgba, Outcome &outcome) {
  // Reading has its own counter and is checked against the height, not against the rows written: a
  // row not yet written reads as white.
  if (next_ >= static_cast<size_t>(height_)) return outcome.fail(Failure::Internal, "read past the last row");
  const size_t bytes = static_cast<size_t>(width_) * 4u;
  std::memcpy(rgba, pixels.data() + next_ * bytes, bytes);
  ++next_;
  return true;
}

}  // namespace host
