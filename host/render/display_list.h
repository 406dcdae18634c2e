// A picture as a list of drawing commands with the port state each one
// draws with: what the parser makes of the opcodes, and all the driver
// needs to draw any horizontal strip of the output. Geometry stays in
// picture coordinates (the origin applied); regions, polygons and pixel
// rows stay in the file's bytes, referred to by offset, so the list grows
// with the opcodes the input holds, never with the sizes they claim.
#ifndef PICT_HOST_RENDER_DISPLAY_LIST_H
#define PICT_HOST_RENDER_DISPLAY_LIST_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/formats/image.h"
#include "host/render/cursor.h"
#include "host/render/pixel_map.h"

namespace host::render {

// An 8 x 8 pattern (set bits in the foreground colour), or a pixel
// pattern's tile (an index into DisplayList::tiles).
struct Pattern {
  std::array<uint8_t, 8> bits{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  int32_t tile = -1;
  bool operator==(const Pattern &o) const { return bits == o.bits && tile == o.tile; }
};

// A pixel pattern's colours, a tile repeated from the device origin.
struct Tile {
  int32_t width = 0, height = 0;
  std::vector<Rgb> pixels;
};

// The port state a command draws with.
struct PortState {
  int32_t penWidth = 1, penHeight = 1;
  uint32_t penMode = 8;  // patCopy
  Pattern penPattern, fillPattern;
  Pattern backPattern = {{0, 0, 0, 0, 0, 0, 0, 0}, -1};
  Rgb fore{0, 0, 0}, back{255, 255, 255};
  Rgb opColor{0, 0, 0}, hilite{0, 0, 0};
  // The clip region's record in the file, with the origin it was given
  // under; clipAt 0: the clip is clipRect alone.
  size_t clipAt = 0;
  int32_t clipDx = 0, clipDy = 0;
  Rect clipRect{-32768, -32768, 32767, 32767};
};

enum class Verb : uint8_t { Frame, Paint, Erase, Invert, Fill };
enum class Shape : uint8_t { Line, Rect, RoundRect, Oval, Arc, Polygon, Region, PixelMap, Text, QuickTime };

struct Command {
  Shape shape = Shape::Rect;
  Verb verb = Verb::Paint;
  bool hilite = false;   // drawn in hilite mode (HiliteMode before it)
  uint32_t state = 0;    // index into DisplayList::states
  Rect rect;             // Line: top, left = from (v, h); bottom, right = to
  int32_t ovalWidth = 0, ovalHeight = 0;  // RoundRect
  int32_t startAngle = 0, arcAngle = 0;   // Arc
  size_t dataAt = 0;     // Polygon, Region: the record in the file
  int32_t dx = 0, dy = 0;  // Polygon, Region: the origin to subtract from its points
  uint32_t index = 0;    // PixelMap, Text, QuickTime: into maps, texts or quickTimes
  Rect bounds;           // picture coordinates the command may touch (for strips)
};

// A text opcode's characters with the text state they are drawn in.
struct TextRun {
  size_t at = 0;         // the Mac OS Roman bytes in the file
  uint32_t count = 0;
  int16_t font = 0;      // TxFont
  std::string fontName;  // the fontName given for that number, if any
  int16_t size = 0;      // TxSize; 0 the system size
  uint8_t face = 0;      // TxFace
  uint16_t mode = 1;     // TxMode (srcOr)
  int32_t spExtra = 0, chExtra = 0;  // 16.16 points
  int16_t numerV = 1, numerH = 1, denomV = 1, denomH = 1;  // TxRatio
  int32_t x = 0, y = 0;  // the pen on the baseline, picture coordinates
  double angle = 0;      // degrees clockwise (RotateBegin)
  double pivotX = 0, pivotY = 0;  // picture coordinates turned about
};

// A QuickTime image decoded, placed in the picture.
struct QuickTimePicture {
  // Why an image was not decoded, where that is the picture's fault or its
  // size: its data is damaged, or it is over a limit. Otherwise (a codec
  // not decoded here) the picture's own fallback is drawn.
  enum class Refusal { None, Damaged, OverLimit } refusal = Refusal::None;
  int32_t width = 0, height = 0;
  std::vector<uint8_t> rgba;  // width * height, top row first
  bool hasAlpha = false;
  double left = 0, top = 0, right = 0, bottom = 0;  // picture coordinates
  int32_t srcLeft = 0, srcTop = 0, srcRight = 0, srcBottom = 0;  // the image's part drawn there
  uint16_t mode = 0;           // transfer mode
  std::vector<uint8_t> mask;   // the mask region's record (the picture's coordinates); empty for none
  std::string label;           // "QuickTime Cinepak image"
};

// How many opcodes of each kind the picture holds, and what was left out.
struct Census {
  uint64_t state = 0, drawing = 0, pixelMaps = 0, text = 0, comments = 0, reserved = 0, quickTime = 0;
};

struct DisplayList {
  int version = 0;
  Rect space;   // the picture's coordinates of the output's top-left and size
  std::vector<PortState> states;
  std::vector<Command> commands;
  std::vector<PixelMap> maps;
  std::vector<Tile> tiles;
  std::vector<TextRun> texts;
  std::vector<QuickTimePicture> quickTimes;
  Census census;
  std::vector<std::string> notes;
  // Pixels per inch: the extended header's, else the first pixel map's;
  // unknown (0) for pictures with neither.
  Density density;
  // The ICC profile the ColorSync comments embed (the first whole one).
  std::vector<uint8_t> profile;
  bool cut = false;  // the picture ends early (see error)
  // Bytes held, for the memory budget.
  uint64_t bytes() const;
};

}  // namespace host::render

#endif
