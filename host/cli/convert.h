// One file's work: `pict info` for a file, and the conversion of one input
// to one output, whatever the pair of formats.
#ifndef PICT_HOST_CONVERT_H
#define PICT_HOST_CONVERT_H

#include <string>
#include <vector>

#include "host/colour/resize.h"
#include "host/formats/image.h"
#include "host/bridge/module.h"
#include "host/bridge/picture_render.h"
#include "host/bridge/portable_layout.h"

namespace host {

struct ConvertOptions {
  FileKind to = FileKind::Unknown;  // the output's kind
  int depth = 0;                    // PICT output depth; 0 picks the smallest exact one
  int colors = 0;                   // --colors: at most this many colours (2 to 256); 0 keeps them
  bool dither = false;
  Layout layout = Layout::Portable;  // of a written picture
  Limits limits;                    // --max-pixels, --max-memory and the input-size rule
  bool sync = false;                // --sync: every output is synced before it is renamed
  int quality = 0;                  // --quality, JPEG and WebP; 0: each format's usual
  bool lossless = false;            // --lossless, WebP
  bool lzw = false;                 // --compress lzw, TIFF
  ResizeRequest resize;             // --resize, --thumbnail
  RenderChoice render = RenderChoice::Auto;  // --render: the module, the renderer, or each where it is right
  int32_t scale = 1;                // --scale: rendered pixels per picture point
  bool partial = false;             // --partial: a damaged picture's drawing up to the damage
  bool antiAlias = false;           // --anti-alias: smoothed text above scale 1
  Density density;                  // --density: the output's resolution; unknown keeps the input's
  // A host that keeps the pixels: the input is read into this sink and no
  // output is written (`to` and the output name are then unused).
  RowSink *into = nullptr;
};

struct FileReport {
  Outcome outcome;
  std::vector<std::string> notes;
};

FileReport convertFile(const Module &module, const std::string &input, const std::string &output,
                       const ConvertOptions &options);

struct InfoReport {
  Outcome outcome;
  FileInfo info{};
  bool preambleAdded = false;
  bool rendered = false;        // the size is the renderer's (the module refuses the picture)
  bool drawingKnown = false;    // the opcodes were counted
  render::Census drawing;
  FileKind kind = FileKind::Pict;
  Density density;              // where the file gives one
  size_t profileBytes = 0;      // the colour profile it carries
};

// Checks what a conversion checks before it reads the pixels, under the
// same limits.
InfoReport inspectFile(const Module &module, const std::string &input, const Limits &limits = Limits{});

// The line `pict info` prints for a file it read.
std::string infoLine(const std::string &file, const InfoReport &report);

// "300 dpi", or "300 x 150 dpi".
std::string densityText(const Density &density);

}  // namespace host

#endif
