// Runs one conversion: sniffs the input, makes a preamble view for PICT
// input, opens the output as a temporary file and moves it into place once
// everything has been written.
#include "host/cli/convert.h"

#include <cerrno>
#include <cstring>

#include "host/cli/messages.h"
#include "host/support/output_file.h"
#include "host/bridge/picture_load.h"
#include "host/bridge/picture_save.h"
#include "host/bridge/picture_view.h"

namespace host {

namespace {

constexpr size_t HEAD = PREAMBLE_SIZE + 16;

bool readHead(const std::string &path, uint8_t *head, size_t &length, Outcome &outcome) {
  std::FILE *file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return outcome.fail(Failure::Input, std::string("cannot open: ") + std::strerror(errno));
  length = std::fread(head, 1, HEAD, file);
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) return outcome.fail(Failure::Input, std::string("cannot read: ") + std::strerror(errno));
  return true;
}

// Rows from any source straight into any sink, on white.
bool copyRows(RowSource &source, RowSink &sink, Outcome &outcome, std::vector<std::string> &notes) {
  ImageShape shape;
  shape.width = source.width();
  shape.height = source.height();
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

// fltInfo's failure in words; FLT_ERR_FORMAT means different things for a
// file with a picture header and for one without.
void failInfo(Outcome &outcome, int32_t result, const uint8_t *head, size_t length) {
  failWithResult(outcome, result);
  if (result != FLT_ERR_FORMAT) return;
  const FileKind kind = sniffKind(head, length);
  if (kind != FileKind::Pict)
    outcome.message = std::string("not a PICT file (it is a ") + kindName(kind) + " file)";
  else if (pictureVersion(head, length) == 1)
    outcome.message = "version-1 picture whose opcodes the filter cannot read";
  else if (pictureVersion(head, length) == 2)
    outcome.message = "damaged picture: its opcodes cannot be read up to the first pixel map";
}

}  // namespace

InfoReport inspectFile(const Module &module, const std::string &input) {
  InfoReport report;
  uint8_t head[HEAD];
  size_t length = 0;
  if (!readHead(input, head, length, report.outcome)) return report;
  PictureView view;
  if (!view.open(input, head, length, report.outcome)) return report;
  report.preambleAdded = view.preambleAdded();
  FileInfo info{};
  const int32_t result = queryInfo(module, view.path(), info);
  if (result != FLT_OK) {
    failInfo(report.outcome, result, head, length);
    return report;
  }
  report.info = info;
  return report;
}

FileReport convertFile(const Module &module, const std::string &input, const std::string &output,
                       const ConvertOptions &options) {
  FileReport report;
  Outcome &outcome = report.outcome;
  uint8_t head[HEAD];
  size_t length = 0;
  if (!readHead(input, head, length, outcome)) return report;
  const FileKind inKind = sniffKind(head, length);

  if (inKind == FileKind::Pict) {
    PictureView view;
    if (!view.open(input, head, length, outcome)) return report;
    FileInfo info{};
    const int32_t result = queryInfo(module, view.path(), info);
    if (result != FLT_OK) {
      failInfo(outcome, result, head, length);
      return report;
    }
    if (!checkPictureInfo(info, options.maxPixels, outcome)) return report;
    OutputFile out;
    if (options.to == FileKind::Pict) {
      // PICT to PICT: the module writes by pulling rows, so keep them.
      MemoryImage image;
      if (!loadPicture(module, view.path(), info, image, outcome, report.notes)) return report;
      if (!out.create(output, outcome)) return report;
      out.closeStream();
      SaveOptions save{options.depth, options.dither};
      if (!savePicture(module, out.tempPath(), image, save, outcome, report.notes)) return report;
      if (options.layout == Layout::Portable && !applyPortableLayout(out.tempPath(), outcome, report.notes))
        return report;
    } else {
      if (!out.create(output, outcome)) return report;
      std::unique_ptr<RowSink> sink = makeSink(options.to, out.stream(), output);
      if (!sink) return outcome.fail(Failure::Usage, "cannot write that kind of file"), report;
      if (!loadPicture(module, view.path(), info, *sink, outcome, report.notes)) return report;
    }
    out.commit(outcome);
    return report;
  }

  std::unique_ptr<RowSource> source = openSource(input, inKind, options.maxPixels, outcome);
  if (!source) return report;
  OutputFile out;
  if (!out.create(output, outcome)) return report;
  if (options.to == FileKind::Pict) {
    out.closeStream();
    SaveOptions save{options.depth, options.dither};
    if (!savePicture(module, out.tempPath(), *source, save, outcome, report.notes)) return report;
    if (options.layout == Layout::Portable && !applyPortableLayout(out.tempPath(), outcome, report.notes))
      return report;
  } else {
    std::unique_ptr<RowSink> sink = makeSink(options.to, out.stream(), output);
    if (!sink) return outcome.fail(Failure::Usage, "cannot write that kind of file"), report;
    if (!copyRows(*source, *sink, outcome, report.notes)) return report;
  }
  out.commit(outcome);
  return report;
}

}  // namespace host
