// Runs one conversion: sniffs the input, makes a preamble view for PICT
// input, opens the output as a temporary file and moves it into place once
// everything has been written.
#include "host/cli/convert.h"
#include "host/cli/json.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "host/base/messages.h"
#include "host/base/output_file.h"
#include "host/base/platform.h"
#include "host/base/spool.h"
#include "host/base/temp_files.h"
#include "host/bridge/picture_load.h"
#include "host/bridge/picture_save.h"
#include "host/bridge/picture_view.h"
#if PICT_HOST_SVG
#include "host/render/svg/svg.h"
#endif
#include "host/colour/quantize.h"

namespace host {

namespace {

// Enough for the preamble check and for telling the kinds apart.
constexpr size_t HEAD = PREAMBLE_DETECTION_LENGTH;

bool readHead(const std::string &path, uint8_t *head, size_t &length, Outcome &outcome) {
  std::FILE *file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return outcome.fail(Failure::Input, std::string("cannot open: ") + std::strerror(errno));
  length = std::fread(head, 1, HEAD, file);
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) return outcome.fail(Failure::Input, std::string("cannot read: ") + std::strerror(errno));
  return true;
}

// What an image says of itself beyond its pixels.
struct ImageFacts {
  Density density;
  std::vector<uint8_t> profile;
};

// A picture's, from its header, pixel maps and comments, at the scale it is drawn.
ImageFacts pictureFacts(const render::DisplayList &list, int32_t scale) {
  ImageFacts facts{list.density, list.profile};
  if (facts.density.known()) facts.density = {facts.density.x * scale, facts.density.y * scale};
  return facts;
}

// Passes rows on, giving the shape what the rows' maker does not know: the
// picture's facts where the module and the renderer give only pixels
// (`fill`); at the output, --density (`forced`), and the profile only where
// it is sound and the output holds one, with a note where it is dropped.
class FactsSink : public RowSink {
 public:
  FactsSink(RowSink &inner, const ImageFacts *fill, Density forced, FileKind to, std::vector<std::string> *notes)
      : inner_(inner), fill_(fill), forced_(forced), to_(to), notes_(notes) {}
  bool begin(const ImageShape &shape, Outcome &outcome) override {
    ImageShape s = shape;
    if (fill_ != nullptr && !s.density.known()) s.density = fill_->density;
    if (fill_ != nullptr && s.profile.empty()) s.profile = fill_->profile;
    if (forced_.known()) s.density = forced_;
    if (notes_ != nullptr)
      keepSoundProfile(s.profile, inner_.carriesProfile() ? "" : std::string("pict writes none into a ") + kindName(to_) + " file",
                       *notes_);
    return inner_.begin(s, outcome);
  }
  bool writeRow(const uint8_t *row, Outcome &outcome) override { return inner_.writeRow(row, outcome); }
  bool finish(Outcome &outcome) override { return inner_.finish(outcome); }
  bool takesBgr() const override { return inner_.takesBgr(); }
  bool carriesProfile() const override { return inner_.carriesProfile(); }

  // Drops a profile that is not one, or that the output cannot hold
  // (`why` says why; empty where it can), saying so.
  static void keepSoundProfile(std::vector<uint8_t> &profile, const std::string &why, std::vector<std::string> &notes) {
    if (profile.empty()) return;
    if (!plausibleProfile(profile))
      notes.push_back("colour profile not carried: its " + std::to_string(profile.size()) +
                      " bytes are not an ICC profile");
    else if (!why.empty())
      notes.push_back("colour profile not carried: " + why);
    else
      return;
    profile.clear();
  }

 private:
  RowSink &inner_;
  const ImageFacts *fill_;
  Density forced_;
  FileKind to_;
  std::vector<std::string> *notes_;
};

// Rows from any source straight into any sink, on white.
bool copyRows(RowSource &source, RowSink &sink, Outcome &outcome, std::vector<std::string> &notes) {
  ImageShape shape;
  shape.width = source.width();
  shape.height = source.height();
  shape.density = source.density();
  shape.profile = source.profile();
  if (!sink.begin(shape, outcome)) return false;
  std::vector<uint8_t> row(static_cast<size_t>(shape.width) * 4u);
  bool transparent = false;
  for (int32_t y = 0; y < shape.height; ++y) {
    if (!source.readRow(row.data(), outcome)) return false;
    for (size_t x = 0; x < row.size(); x += 4) {
      const uint8_t a = row[x + 3];
      if (a == 0xFF) continue;
      transparent = true;
      for (size_t k = 0; k < 3; ++k) row[x + k] = onWhite(row[x + k], a);
      row[x + 3] = 0xFF;
    }
    if (!sink.writeRow(row.data(), outcome)) return false;
  }
  if (transparent) notes.push_back("transparency composited on white");
  return sink.finish(outcome);
}

// Rows on white, reduced to at most `colors` colours: two passes, the
// colours surveyed, then each row mapped to the palette chosen from them.
// PNG and BMP take the palette and indices (at 1, 4 or 8 bits), the other
// kinds the palette's colours as pixels.
bool reduceRows(RowSource &source, RowSink &sink, FileKind kind, const ConvertOptions &options, Outcome &outcome,
                std::vector<std::string> &notes) {
  const size_t w = static_cast<size_t>(source.width());
  std::vector<uint8_t> rgba(w * 4), rgb(w * 3), indices(w);
  bool transparent = false;
  const auto readRgb = [&]() {
    if (!source.readRow(rgba.data(), outcome)) return false;
    for (size_t x = 0; x < w; ++x) {
      const uint8_t a = rgba[4 * x + 3];
      if (a != 0xFF) transparent = true;
      for (size_t k = 0; k < 3; ++k) rgb[3 * x + k] = a == 0xFF ? rgba[4 * x + k] : onWhite(rgba[4 * x + k], a);
    }
    return true;
  };
  auto survey = std::make_unique<ColourSurvey>();
  for (int32_t y = 0; y < source.height(); ++y) {
    if (!readRgb()) return false;
    survey->addRow(rgb.data(), w);
  }
  if (!source.rewind(outcome)) return false;
  const size_t distinct = survey->overflow() ? 257 : survey->colours().size();
  std::vector<Rgb> palette = survey->palette(static_cast<size_t>(options.colors));
  survey.reset();
  if (distinct > palette.size())
    notes.push_back(std::string(distinct > 256 ? "more than 256" : std::to_string(distinct)) + " colours reduced to " +
                    std::to_string(palette.size()) + (options.dither ? " (dithered)" : ""));
  ImageShape shape;
  shape.width = source.width();
  shape.height = source.height();
  shape.density = source.density();
  shape.profile = source.profile();
  shape.indexed = kind == FileKind::Png || kind == FileKind::Bmp;
  if (shape.indexed) {
    shape.bits = palette.size() <= 2 ? 1 : palette.size() <= 16 ? 4 : 8;
    shape.palette = palette;
    shape.palette.resize(size_t{1} << shape.bits);
  }
  PaletteMap map(palette);
  RowMapper mapper(map, w, options.dither);
  if (!sink.begin(shape, outcome)) return false;
  for (int32_t y = 0; y < shape.height; ++y) {
    if (!readRgb()) return false;
    mapper.mapRow(rgb.data(), indices.data());
    if (!shape.indexed)
      for (size_t x = 0; x < w; ++x) {
        const Rgb &c = palette[indices[x]];
        rgba[4 * x] = c.r, rgba[4 * x + 1] = c.g, rgba[4 * x + 2] = c.b, rgba[4 * x + 3] = 0xFF;
      }
    if (!sink.writeRow(shape.indexed ? indices.data() : rgba.data(), outcome)) return false;
  }
  if (transparent) notes.push_back("transparency composited on white");
  return sink.finish(outcome);
}

// A sink of the output's kind on the output file.
bool openSink(FileKind kind, const OutputFile &out, const ConvertOptions &options, Limits &limits,
              std::unique_ptr<RowSink> &sink, Outcome &outcome) {
  SinkOptions how;
  how.dither = options.dither;
  how.quality = options.quality;
  how.lossless = options.lossless;
  how.lzw = options.lzw;
  sink = makeSink(kind, out.stream(), how, &limits);
  return sink != nullptr || outcome.fail(Failure::Usage, "cannot write that kind of file");
}

// Creates the output and writes the source's rows to it: a picture through
// the module, which opens the file by name, any other kind through its sink.
bool writeOutput(const Module &module, RowSource &source, OutputFile &out, const std::string &output,
                 const ConvertOptions &options, Limits &limits, FileReport &report) {
  Outcome &outcome = report.outcome;
  if (options.to == FileKind::Pict) {
    if (!out.createForName(output, outcome, options.sync)) return false;
    SaveOptions save{options.depth, options.dither, &limits, options.colors, options.layout == Layout::Portable};
    if (!savePicture(module, out.tempPath(), source, save, outcome, report.notes)) return false;
    const Density density = options.density.known() ? options.density : source.density();
    std::vector<uint8_t> profile = source.profile();
    if (options.layout == Layout::Filter) {
      // The filter's own bytes: 72 dpi and no comments.
      if (density.known() && (density.x != 72 || density.y != 72))
        report.notes.push_back("resolution not carried: --layout filter writes 72 dpi");
      FactsSink::keepSoundProfile(profile, "--layout filter writes the filter's bytes alone", report.notes);
      return true;
    }
    FactsSink::keepSoundProfile(profile, "", report.notes);
    return applyPortableLayout(out.tempPath(), outcome, report.notes, density, profile);
  }
  std::unique_ptr<RowSink> sink;
  if (!out.create(output, outcome, options.sync) || !openSink(options.to, out, options, limits, sink, outcome))
    return false;
  FactsSink told(*sink, nullptr, options.density, options.to, &report.notes);
  return options.colors != 0 ? reduceRows(source, told, options.to, options, outcome, report.notes)
                             : copyRows(source, told, outcome, report.notes);
}

// An image kind that pict does not read, named, unless the module may yet
// take the file for a picture (a PICT version marker where one belongs).
bool refuseUnreadable(const uint8_t *head, size_t length, Outcome &outcome) {
  const char *kind = unreadableKind(head, length);
  if (kind == nullptr || detectPreamble(head, length) != Preamble::Unknown) return true;
  return outcome.fail(Failure::Unsupported, std::string(kind) +
                                                " image: pict reads PICT, PNG, BMP, PPM, PGM, PBM, PAM, JPEG, GIF, TIFF and WebP only");
}

// What the opcodes the scanner refuses are, for the message.
const char *opcodeKind(unsigned word) {
  if (word >= 0x0070 && word <= 0x0077) return " (a polygon)";
  if (word >= 0x0012 && word <= 0x0014) return " (a pixel pattern)";
  if (word == 0x009B) return " (DirectBitsRgn)";
  return "";
}

std::string hex4(unsigned word) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", word & 0xFFFFu);
  return text;
}

// A file that stops inside the PNG signature is a cut PNG, not a picture.
bool partialSignature(const uint8_t *head, size_t length, Outcome &outcome) {
  static const uint8_t png[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (length < 4 || length >= sizeof png || std::memcmp(head, png, length) != 0) return true;
  return outcome.fail(Failure::Format, "damaged PNG: file ends inside its 8-byte signature, after " +
                                           std::to_string(length) + " bytes");
}

// fltInfo's failure; FLT_ERR_FORMAT means different things for a file with
// a picture header and for one without, and for a scan that met the end of
// the file and one that stopped at an opcode it cannot pass over.
void failInfo(Outcome &outcome, int32_t result, const uint8_t *head, size_t length, const ScanReport &scan,
              bool preambleAdded) {
  const FileKind kind = sniffKind(head, length);
  if (result != FLT_ERR_FORMAT || (kind == FileKind::Pict && pictureVersion(head, length) == 0)) {
    failWithResult(outcome, result);
    return;
  }
  if (kind != FileKind::Pict) {
    outcome.fail(Failure::Format, std::string("not a PICT file (it is a ") + kindName(kind) + " file)", result);
    return;
  }
  if (scan.stop < 2 || scan.fileSize < 0 || scan.stop >= scan.fileSize) {
    outcome.fail(Failure::Format, "damaged picture: file ends inside its opcodes, before the first pixel map", result);
    return;
  }
  const int64_t at = scan.stop - 2 - (preambleAdded ? int64_t{pict::PREAMBLE_SIZE} : 0);
  outcome.fail(Failure::Unsupported,
               "picture holds opcode " + hex4(scan.stopWord) + opcodeKind(scan.stopWord) + " at offset " +
                   std::to_string(at) + ", which the filter cannot pass over on its way to the first pixel map" +
                   (at % 2 != 0 ? " (an odd offset: the data before it is padded where the filter reads on)" : ""),
               result);
}

// A load that fails before its first row, on a first pixel map of no rows,
// failed there and not at the end of the file.
FileReport &emptyBand(const ScanReport &scan, FileReport &report) {
  const Outcome &outcome = report.outcome;
  if (outcome.failure == Failure::Format && outcome.code == FLT_ERR_FORMAT && outcome.reason != Reason::CutAfterRow &&
      scan.bandKnown && scan.bandTop == scan.bandBottom) {
    Outcome empty;
    empty.fail(Failure::Format, Reason::EmptyBand, "picture",
               Values{.height = static_cast<uint64_t>(scan.bandBottom), .row = static_cast<uint64_t>(scan.bandTop)},
               outcome.code);
    report.outcome = empty;
  }
  return report;
}

// Coordinates are signed in QuickDraw, so a negative origin is a frame like
// any other; pictures wider or taller than 32767 (which the module writes)
// only make sense read unsigned. A frame is reversed when it is so both ways.
bool reversed(int low, int high) { return high < low && (high & 0xFFFF) < (low & 0xFFFF); }

bool checkFrame(const uint8_t *head, size_t length, Outcome &outcome) {
  Frame frame;
  if (!readFrame(head, length, frame)) return true;  // the module decides
  const bool upsideDown = reversed(frame.top, frame.bottom);
  if (!upsideDown && !reversed(frame.left, frame.right)) return true;
  return outcome.fail(Failure::Format,
                      "picture frame is reversed: top " + std::to_string(frame.top) + ", left " +
                          std::to_string(frame.left) + ", bottom " + std::to_string(frame.bottom) + ", right " +
                          std::to_string(frame.right) + " (" +
                          (upsideDown ? "bottom above top" : "right edge left of left edge") + ")");
}

InfoReport inspect(const Module &module, const std::string &name, const Limits &given);

// What the renderer finds wrong with a picture that is the picture's fault
// whatever reads it: it is cut short, or an image in it is damaged.
// (A file that ends before a version marker is no picture: the module says so.)
bool refusalStands(const ParsedPicture &picture) {
  return !picture.parsed && picture.list.version != 0 &&
         (picture.error.cut || picture.error.kind == render::ParseError::Kind::DamagedImage);
}

// Writes the picture's drawing as SVG.
FileReport &svgOne(const ParsedPicture &picture, const std::string &output, const ConvertOptions &options,
                   FileReport &report) {
  Outcome &outcome = report.outcome;
#if PICT_HOST_SVG
  if (!picture.parsed) {
    failParse(picture.error, outcome);
    return report;
  }
  OutputFile out;
  if (!out.create(output, outcome, options.sync)) return report;
  std::FILE *file = out.stream();
  render::svg::SvgOptions how;
  how.maxMemory = options.limits.maxMemory;
  render::ParseError error;
  const bool written = render::svg::writeSvg(
      picture.bytes.data(), picture.bytes.size(), picture.headerAt, picture.list, how,
      [file](const std::string &text) { return std::fwrite(text.data(), 1, text.size(), file) == text.size(); },
      report.notes, error);
  if (!written) {
    if (error.kind != render::ParseError::Kind::None) {
      failParse(error, outcome);
      return report;
    }
    outcome.fail(Failure::Output, "cannot write the SVG");
    return report;
  }
  out.commit(outcome);
#else
  (void)picture;
  (void)output;
  (void)options;
  outcome.fail(Failure::Unsupported, "this build of pict writes no SVG");
#endif
  return report;
}

// Draws the picture with the renderer into the output.
FileReport &renderOne(const Module &module, const ParsedPicture &picture, const std::string &output,
                      const ConvertOptions &options, Limits &limits, FileReport &report) {
  Outcome &outcome = report.outcome;
  const uint64_t left = limits.maxMemory > limits.taken() ? limits.maxMemory - limits.taken() : 0;
  render::RenderOptions how{options.scale, limits.maxPixels, left, options.partial};
  how.antiAlias = options.antiAlias && options.scale > 1;
  int32_t width = 0, height = 0;
  if (picture.parsed || options.partial) render::outputSize(picture.list, options.scale, width, height);
  // The frame at scale 1 answers to the input's size, as the module's
  // pictures do (PackBits: 1024 pixels a byte at most); --scale multiplies
  // what the picture itself asks for.
  const auto frameWidth = static_cast<uint64_t>(std::max(picture.list.space.width(), 0));
  const auto frameHeight = static_cast<uint64_t>(std::max(picture.list.space.height(), 0));
  if (!limits.fillable(outcome, "picture", frameWidth, frameHeight, frameWidth, 1024)) return report;
  if (!limits.rows(outcome, static_cast<uint64_t>(std::max(width, 0)))) return report;
  const ImageFacts facts = pictureFacts(picture.list, options.scale);
  if (options.into != nullptr) {
    std::unique_ptr<RowSink> resizing;
    if (options.resize.fit != ResizeRequest::Fit::None) resizing = resizingSink(*options.into, options.resize);
    renderToSink(picture, how, resizing ? *resizing : *options.into, outcome, report.notes);
    return report;
  }
  OutputFile out;
  if (options.to == FileKind::Svg) return svgOne(picture, output, options, report);
  if (options.to == FileKind::Pict) {
    if (!limits.take(outcome,
                     "a picture to picture conversion of " + std::to_string(width) + " x " + std::to_string(height) +
                         " pixels (the whole image is held)",
                     uint64_t(uint32_t(width)) * uint64_t(uint32_t(height)), 4))
      return report;
    MemoryImage image;
    std::unique_ptr<RowSink> resizing;
    if (options.resize.fit != ResizeRequest::Fit::None) resizing = resizingSink(image, options.resize);
    FactsSink filled(resizing ? *resizing : image, &facts, {}, FileKind::Pict, nullptr);
    if (!renderToSink(picture, how, filled, outcome, report.notes)) return report;
    if (!writeOutput(module, image, out, output, options, limits, report)) return report;
  } else {
    std::unique_ptr<RowSink> sink;
    if (!out.create(output, outcome, options.sync) || !openSink(options.to, out, options, limits, sink, outcome))
      return report;
    FactsSink told(*sink, nullptr, options.density, options.to, &report.notes);
    std::unique_ptr<RowSink> resizing;
    if (options.resize.fit != ResizeRequest::Fit::None) resizing = resizingSink(told, options.resize);
    FactsSink filled(resizing ? *resizing : told, &facts, {}, options.to, nullptr);
    if (!renderToSink(picture, how, filled, outcome, report.notes)) {
      // --partial keeps what was drawn; the failure still stands.
      Outcome kept;
      if (options.partial && outcome.failure == Failure::Format) out.commit(kept);
      return report;
    }
  }
  out.commit(outcome);
  return report;
}
FileReport convertOne(const Module &module, const std::string &name, const std::string &output,
                      const ConvertOptions &options);

}  // namespace

// Out of memory anywhere in one file's work ends that work alone; every
// file it made is removed as the work unwinds.
std::string infoLine(const std::string &file, const InfoReport &r) {
  const FileInfo &i = r.info;
  char compression[sizeof i.compression + 1] = {};
  std::memcpy(compression, i.compression, sizeof i.compression);
  const bool drawn = r.drawingKnown && (r.rendered || r.drawing.drawing + r.drawing.text + r.drawing.quickTime > 0);
  const std::string size = std::to_string(i.width) + " x " + std::to_string(i.height) + ", " +
                           std::to_string(i.bitsPerPixel) + " bits per pixel, " +
                           (i.directColor ? "direct colour" : "palette");
  std::string facts;
  if (r.density.known()) facts += ", " + densityText(r.density);
  if (r.profileBytes != 0) facts += ", colour profile of " + std::to_string(r.profileBytes) + " bytes";
  if (r.kind != FileKind::Pict) return file + ": " + kindName(r.kind) + " image, " + size + facts;
  return file + ": " + size + ", image size " + std::to_string(i.imageSize) + " bytes, " +
         (r.rendered ? std::string("drawn by the renderer") : std::string(compression)) +
         (r.preambleAdded ? ", no preamble" : "") + facts + (drawn ? "; opcodes: " + censusText(r.drawing) : "");
}

std::string densityText(const Density &d) {
  return (d.x == d.y ? jsonNumber(d.x) : jsonNumber(d.x) + " x " + jsonNumber(d.y)) + " dpi";
}

InfoReport inspectFile(const Module &module, const std::string &name, const Limits &limits) {
  try {
    return inspect(module, name, limits);
  } catch (const std::bad_alloc &) {
    InfoReport report;
    report.outcome.failure = Failure::Internal;
    report.outcome.reason = Reason::OutOfMemory;
    report.outcome.message = "out of memory";  // short enough to need no allocation
    report.outcome.code = 0;
    return report;
  }
}

namespace {

// Sends a finished file to standard output.
bool copyToStandardOutput(const std::string &path, Outcome &outcome) {
  platform::binaryStandardStream(1);
  std::FILE *file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return outcome.fail(Failure::Output, std::string("cannot write: ") + std::strerror(errno));
  std::vector<char> buffer(size_t{1} << 16);
  bool ok = true;
  for (size_t n; ok && (n = std::fread(buffer.data(), 1, buffer.size(), file)) > 0;)
    ok = std::fwrite(buffer.data(), 1, n, stdout) == n;
  ok = ok && std::ferror(file) == 0 && std::fflush(stdout) == 0;
  const int error = errno;
  std::fclose(file);
  if (!ok) return outcome.fail(Failure::Output, std::string("cannot write: ") + std::strerror(error));
  return true;
}

}  // namespace

FileReport convertFile(const Module &module, const std::string &name, const std::string &output,
                       const ConvertOptions &options) {
  FileReport report;
  // Standard output gets only a finished file, made in the private folder
  // first: a failure sends nothing, and the module can write it by name.
  const bool toStandardOutput = output == "-";
  std::string target = output;
  if (toStandardOutput) {
    if (!privateFolder(target)) {
      report.outcome.fail(Failure::Output, std::string("cannot make a temporary folder: ") + std::strerror(errno));
      report.outcome.file = "standard output";
      return report;
    }
    target += "/standard-output";
  }
  try {
    report = convertOne(module, name, target, options);
    if (toStandardOutput) {
      if (report.outcome.ok()) copyToStandardOutput(target, report.outcome);
      std::remove(target.c_str());
    }
  } catch (const std::bad_alloc &) {
    report.outcome = Outcome{};
    report.outcome.failure = Failure::Internal;
    report.outcome.reason = Reason::OutOfMemory;
    report.outcome.message = "out of memory";  // short enough to need no allocation
    report.outcome.code = 0;
    return report;
  }
  // Output failures are told under the output's name.
  if (report.outcome.failure == Failure::Output && report.outcome.file.empty())
    report.outcome.file = toStandardOutput ? "standard output" : output;
  return report;
}

namespace {

// The input, its head, and the kinds pict refuses before reading further.
bool openInput(InputFile &file, const std::string &name, Limits &limits, uint8_t *head, size_t &length,
               Outcome &outcome) {
  if (!file.open(name, limits.maxMemory, outcome)) return false;
  limits.fileSize = file.size();
  return readHead(file.path(), head, length, outcome) && refuseUnreadable(head, length, outcome) &&
         partialSignature(head, length, outcome);
}

// What info and convert both check of a picture before its pixels are read:
// its frame, what fltInfo says, and the limits.
// The module's result goes to `moduleResult`, when given.
bool inspectPicture(const Module &module, const std::string &input, const uint8_t *head, size_t length,
                    Limits &limits, PictureView &view, FileInfo &info, ScanReport &scan, Outcome &outcome,
                    int32_t *moduleResult = nullptr) {
  if (!checkFrame(head, length, outcome)) return false;
  if (!view.open(input, head, length, outcome)) return false;
  const int32_t result = queryInfo(module, view.path(), info, scan);
  if (moduleResult != nullptr) *moduleResult = result;
  if (result != FLT_OK) {
    failInfo(outcome, result, head, length, scan, view.preambleAdded());
    return false;
  }
  return checkPictureInfo(info, limits, outcome);
}

// What info says of a picture the renderer draws: what convert meets on its
// way there (the input-size rule, the rows, the renderer's own refusal), and
// the renderer's size in 24-bit colour.
InfoReport &inspectRendered(const ParsedPicture &picture, Limits &limits, InfoReport &report) {
  const auto fw = static_cast<uint64_t>(std::max(picture.list.space.width(), 0));
  const auto fh = static_cast<uint64_t>(std::max(picture.list.space.height(), 0));
  if (!limits.fillable(report.outcome, "picture", fw, fh, fw, 1024)) return report;
  if (!picture.parsed) {
    failParse(picture.error, report.outcome);
    return report;
  }
  int32_t width = 0, height = 0;
  if (!render::outputSize(picture.list, 1, width, height)) {
    report.outcome.fail(Failure::TooLarge, "picture of " + std::to_string(fw) + " x " + std::to_string(fh) +
                                               " points is beyond what can be drawn");
    return report;
  }
  const auto w = static_cast<uint64_t>(width), h = static_cast<uint64_t>(height);
  if (!limits.rows(report.outcome, w) || !limits.pixels(report.outcome, "picture", w, h)) return report;
  FileInfo info{};
  info.format = FORMAT_PICT;
  info.width = width;
  info.height = height;
  info.bitsPerPixel = 24;
  info.directColor = 1;
  info.imageSize =
      static_cast<int32_t>(std::min<int64_t>((int64_t{width} * 3 + 3) / 4 * 4 * int64_t{height}, INT32_MAX));
  std::memcpy(info.compression, "Rendered", sizeof "Rendered");
  report.rendered = true;
  report.info = info;
  return report;
}

// What info says of an image of another kind: what its reader finds
// opening it, under the limits a conversion has.
InfoReport &inspectImage(const std::string &path, FileKind kind, Limits &limits, InfoReport &report) {
  report.kind = kind;
  const std::unique_ptr<RowSource> source = openSource(path, kind, limits, report.outcome);
  if (!source) return report;
  FileInfo info{};
  info.width = source->width();
  info.height = source->height();
  info.bitsPerPixel = source->fileBits();
  info.directColor = source->filePalette() ? 0 : 1;
  const int64_t stride = (int64_t{info.width} * info.bitsPerPixel + 31) / 32 * 4;
  info.imageSize = static_cast<int32_t>(std::min<int64_t>(stride * info.height, INT32_MAX));
  std::snprintf(info.compression, sizeof info.compression, "%s", kindName(kind));
  report.info = info;
  report.density = source->density();
  report.profileBytes = source->profile().size();
  return report;
}

// info takes the way convert takes (--render auto): the renderer for the
// pictures it would draw, the module for the rest.
InfoReport inspect(const Module &module, const std::string &name, const Limits &given) {
  InfoReport report;
  Limits limits = given;
  InputFile file;
  uint8_t head[HEAD];
  size_t length = 0;
  if (!openInput(file, name, limits, head, length, report.outcome)) return report;
  const FileKind kind = sniffKind(head, length);
  if (kind != FileKind::Pict) return inspectImage(file.path(), kind, limits, report);
  {
    if (!checkFrame(head, length, report.outcome)) return report;
    ParsedPicture picture;
    const bool preamble = detectPreamble(head, length) == Preamble::Present;
    if (!parsePictureFile(file.path(), preamble, limits.maxMemory, picture, report.outcome)) return report;
    report.density = picture.list.density;
    report.profileBytes = picture.list.profile.size();
    if (picture.parsed) {
      // What the renderer will draw: its opcodes by kind, without drawing.
      report.drawingKnown = true;
      report.drawing = picture.list.census;
    }
    const bool useModule = (!picture.parsed && !refusalStands(picture)) || moduleDrawsIt(picture);
    if (!useModule) {
      report.preambleAdded = !preamble;
      return inspectRendered(picture, limits, report);
    }
  }
  PictureView view;
  FileInfo info{};
  ScanReport scan;
  const bool ok = inspectPicture(module, file.path(), head, length, limits, view, info, scan, report.outcome);
  report.preambleAdded = view.preambleAdded();
  if (ok) report.info = info;
  return report;
}

// A picture to any kind: PICT to PICT through the whole image, since the
// module writes by pulling rows; to any other kind, rows straight into the sink.
FileReport &convertPicture(const Module &module, const std::string &input, const uint8_t *head, size_t length,
                           const std::string &output, const ConvertOptions &options, Limits &limits,
                           const ImageFacts &facts, FileReport &report) {
  Outcome &outcome = report.outcome;
  PictureView view;
  FileInfo info{};
  ScanReport scan;
  if (!inspectPicture(module, input, head, length, limits, view, info, scan, outcome)) return report;
  const auto width = static_cast<uint64_t>(info.width), height = static_cast<uint64_t>(info.height);
  OutputFile out;
  if ((options.to == FileKind::Pict || options.colors != 0) && options.into == nullptr) {
    // A reduction of colours reads the rows twice.
    if (!limits.take(outcome,
                     std::string(options.to == FileKind::Pict ? "a picture to picture conversion"
                                                              : "a reduction of a picture's colours") +
                         " of " + std::to_string(width) + " x " + std::to_string(height) +
                         " pixels (the whole image is held)",
                     width * height, 4))
      return report;
    MemoryImage image;
    std::unique_ptr<RowSink> resizing;
    if (options.resize.fit != ResizeRequest::Fit::None) resizing = resizingSink(image, options.resize);
    FactsSink filled(resizing ? *resizing : image, &facts, {}, FileKind::Pict, nullptr);
    if (!loadPicture(module, view.path(), info, filled, limits, outcome, report.notes))
      return emptyBand(scan, report);
    if (!writeOutput(module, image, out, output, options, limits, report)) return report;
  } else {
    std::unique_ptr<RowSink> sink;
    if (options.into == nullptr && (!out.create(output, outcome, options.sync) ||
                                    !openSink(options.to, out, options, limits, sink, outcome)))
      return report;
    std::unique_ptr<FactsSink> told;
    if (sink) told = std::make_unique<FactsSink>(*sink, nullptr, options.density, options.to, &report.notes);
    RowSink &target = options.into != nullptr ? *options.into : *told;
    std::unique_ptr<RowSink> resizing;
    if (options.resize.fit != ResizeRequest::Fit::None) resizing = resizingSink(target, options.resize);
    FactsSink filled(resizing ? *resizing : target, &facts, {}, options.to, nullptr);
    if (!loadPicture(module, view.path(), info, filled, limits, outcome, report.notes))
      return emptyBand(scan, report);
    if (options.into != nullptr) return report;
  }
  out.commit(outcome);
  return report;
}

FileReport convertOne(const Module &module, const std::string &name, const std::string &output,
                      const ConvertOptions &options) {
  FileReport report;
  Outcome &outcome = report.outcome;
  Limits limits = options.limits;  // this file's own budget
  InputFile file;
  uint8_t head[HEAD];
  size_t length = 0;
  if (!openInput(file, name, limits, head, length, outcome)) return report;
  if (!limits.take(outcome, "a conversion", Limits::CONVERSION_BASE)) return report;
  const FileKind inKind = sniffKind(head, length);
  if (inKind == FileKind::Pict) {
    ImageFacts facts;  // with --render never, the module's pixels alone
    if (options.render != RenderChoice::Never) {
      if (!checkFrame(head, length, outcome)) return report;
      ParsedPicture picture;
      if (!parsePictureFile(file.path(), detectPreamble(head, length) == Preamble::Present, limits.maxMemory, picture,
                            outcome))
        return report;
      // auto: the module where it reads the picture right and nothing else
      // draws, and for pictures the renderer cannot parse for another reason
      // than a cut (the module's own word on them); the renderer for the
      // rest, and for every picture cut short, which the module would read
      // to its end without a word.
      const bool useModule = options.render == RenderChoice::Auto && options.scale == 1 && options.to != FileKind::Svg &&
                             ((!picture.parsed && !refusalStands(picture)) || moduleDrawsIt(picture));
      if (!useModule) return renderOne(module, picture, output, options, limits, report);
      facts = pictureFacts(picture.list, 1);
    }
    return convertPicture(module, file.path(), head, length, output, options, limits, facts, report);
  }
  // The readers ask the limits before they allocate for the image.
  std::unique_ptr<RowSource> source = openSource(file.path(), inKind, limits, outcome);
  if (!source) return report;
  if (options.resize.fit != ResizeRequest::Fit::None) {
    int32_t w = 0, h = 0;
    resizedSize(options.resize, source->width(), source->height(), w, h);
    if (!limits.take(outcome,
                     "resizing " + std::to_string(source->width()) + " x " + std::to_string(source->height()) +
                         " pixels to " + std::to_string(w) + " x " + std::to_string(h),
                     resizeBufferBytes(source->width(), source->height(), w, h)))
      return report;
    source = resizedSource(std::move(source), w, h, options.resize.quick);
  }
  if (options.into != nullptr) {
    copyRows(*source, *options.into, outcome, report.notes);
    return report;
  }
  OutputFile out;
  if (!writeOutput(module, *source, out, output, options, limits, report)) return report;
  out.commit(outcome);
  return report;
}

}  // namespace

}  // namespace host
