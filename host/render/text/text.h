// QuickDraw text through FreeType and fontconfig: the classic Macintosh
// fonts by number or name mapped to installed families, Mac OS Roman bytes
// to Unicode, glyphs laid out along the pen with QuickDraw's spacing
// (SpExtra, ChExtra, the style extras, TxRatio) and its algorithmic styles
// where the font has no such face, rotated by an angle, rendered 1-bit (as
// on the screens these pictures were made for) or anti-aliased. Drawing is
// by bands of device rows, so a strip renderer can take the rows it holds.
#ifndef PICT_HOST_RENDER_TEXT_H
#define PICT_HOST_RENDER_TEXT_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace host::text {

// TxFace bits.
enum Face : uint8_t {
  BOLD = 1,
  ITALIC = 2,
  UNDERLINE = 4,
  OUTLINE = 8,
  SHADOW = 16,
  CONDENSE = 32,
  EXTEND = 64,
};

// One entry of the font table: a classic font by number and name, and the
// installed family drawn for it.
struct ClassicFont {
  int16_t number;
  const char *name;
  const char *family;
  bool metricTwin;  // the family has the classic font's widths
  bool symbolic;    // bytes are the font's own codes, not Mac OS Roman
};
std::span<const ClassicFont> classicFonts();
// By number (TxFont) or by name (fontName, case and spaces ignored);
// nullptr when the table has none.
const ClassicFont *classicFont(int16_t number);
const ClassicFont *classicFont(const std::string &name);

// Mac OS Roman byte to Unicode.
char32_t macRomanToUnicode(uint8_t byte);

struct TextStyle {
  int16_t font = 0;      // TxFont
  std::string fontName;  // from fontName for this font number (Mac OS Roman); wins when set
  int16_t size = 0;      // TxSize in points; 0 is the system size, 12
  uint8_t face = 0;      // TxFace bits
  int32_t spExtra = 0;   // SpExtra, 16.16 points added to each space
  int32_t chExtra = 0;   // ChExtra, 16.16 points added to each other character
  // TxRatio: glyphs and advances scaled by numer/denom (h and v apart).
  int16_t numerH = 1, numerV = 1, denomH = 1, denomV = 1;
  int32_t scale = 1;       // device pixels per point (`--scale`)
  bool antiAlias = false;  // grey coverage; otherwise 0 or 255
  // Degrees, clockwise on the page, about the pen. To turn about another
  // centre (the RotateCenter comment), turn the pen about it first.
  double angle = 0;
};

// A glyph's (or an underline's) coverage: width * height bytes, 0-255.
struct Mask {
  int32_t width = 0, height = 0;
  std::vector<uint8_t> coverage;
};

struct PlacedMask {
  int32_t left = 0, top = 0;  // device position of the mask's first pixel
  std::shared_ptr<const Mask> mask;
};

struct TextLayout {
  bool ok = false;
  std::string why;   // why nothing was laid out (over the memory budget)
  std::string note;  // a font substituted, e.g. "font \"Cairo\" drawn in DejaVu Sans"
  std::string family;  // the family drawn
  bool sameWidths = false;  // it has the classic font's widths (a metric twin)
  std::vector<PlacedMask> masks;  // glyphs and underline, in drawing order
  // The pen after the text, in device pixels, and how far it moved along
  // the baseline in points (QuickDraw moves the picture's pen by that).
  double penX = 0, penY = 0;
  double advance = 0;
  // Baseline geometry at the drawn size, device pixels: ascent above the
  // baseline, descent below, leading between lines.
  int32_t ascent = 0, descent = 0, leading = 0;
  // The device rows and columns any mask touches (half-open); empty when
  // nothing is drawn (only spaces).
  int32_t top = 0, left = 0, bottom = 0, right = 0;
};

// FreeType, fontconfig and the faces and glyphs already made, set up at
// the first text; one per renderer (not shared between threads).
class TextEngine {
 public:
  TextEngine();
  ~TextEngine();
  TextEngine(const TextEngine &) = delete;
  TextEngine &operator=(const TextEngine &) = delete;

  // Lays out n Mac OS Roman bytes with the pen at (penX, penY) device
  // pixels on the baseline. `maxBytes` bounds the glyph masks made: 8 MiB
  // (a glyph of about 2900 pixels an em), since FreeType's bitmap and the
  // styled copies come on top of a mask, and a run stays within 64 MiB.
  TextLayout layoutText(const TextStyle &style, const uint8_t *macRoman, size_t n, double penX,
                        double penY, uint64_t maxBytes = 8u << 20);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The rows of a layout within the band [y0, y1): for each mask row, its
// coverage from device column x (0 where no glyph is).
using CoverageRow = std::function<void(int32_t y, int32_t x, const uint8_t *coverage, int32_t n)>;
void drawTextCoverage(const TextLayout &layout, int32_t y0, int32_t y1, const CoverageRow &row);

// The pixels a 1-bit renderer sets, as spans [x0, x1) of rows in the band
// [y0, y1), each row's spans sorted and disjoint (coverage of 128 and up).
using Span = std::function<void(int32_t y, int32_t x0, int32_t x1)>;
void drawTextSpans(const TextLayout &layout, int32_t y0, int32_t y1, const Span &span);

// An RGB strip (3 bytes a pixel, rows contiguous): rows top..bottom-1.
struct RgbStrip {
  int32_t top = 0, bottom = 0, width = 0;
  uint8_t *rgb = nullptr;
};
// Paints the text over the strip in one colour (srcOr), blending by coverage.
void drawTextOver(const TextLayout &layout, const RgbStrip &strip, uint8_t r, uint8_t g, uint8_t b);

}  // namespace host::text

#endif
