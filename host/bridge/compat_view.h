// The compatibility view: pictures whose pixels the filter module's rules
// do not reach, rewritten into the one form it reads. Writers disagree on
// the width of row counts (the published rule takes it from rowBytes,
// others switch at 200 bytes), store short rows unpacked, and use records
// the module leaves out: version-1 pictures and their bitmaps, unpacked
// BitsRect/BitsRgn rows, mask regions, 2- and 16-bit pixels, pixel maps
// wider than the frame, JPEG images inside QuickTime opcodes. The host
// checks each picture before loading it. A picture the module reads right
// is handed over untouched; one whose rows fit another convention, and
// only such a one, is handed over as a temporary copy in the module's form.
#ifndef PICT_HOST_BRIDGE_COMPAT_VIEW_H
#define PICT_HOST_BRIDGE_COMPAT_VIEW_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace host {

namespace compat {

struct Rect {
  int32_t top = 0, left = 0, bottom = 0, right = 0;
  int32_t width() const { return right - left; }
  int32_t height() const { return bottom - top; }
};

struct Colour {
  uint8_t r = 0, g = 0, b = 0;
};

// How a pixel map's rows are stored.
enum class Rows {
  Packed1,    // PackBits behind one-byte counts
  Packed2,    // PackBits behind two-byte counts
  Unpacked,   // rowBytes bytes each
  PlainRgb,   // 32-bit pixels stored as red, green, blue triplets, no counts
};

// One BitsRect, BitsRgn, PackBitsRect, PackBitsRgn, DirectBitsRect or
// DirectBitsRgn record, as the published format lays it out.
struct PixelMap {
  unsigned opcode = 0;
  uint64_t opcodeAt = 0;    // offset of the opcode in the file
  bool pixmap = false;      // false: a 1-bit bitmap record
  uint32_t rowBytes = 0;    // without its flag bits
  Rect bounds, src, dst;
  unsigned packType = 0, pixelSize = 1, cmpCount = 1, cmpSize = 1;
  std::vector<Colour> palette;  // palette pixel maps; empty for bitmaps and direct ones
  uint64_t rowsAt = 0;      // first row's data
  uint64_t rowsEnd = 0;     // just past the last row
  Rows rows = Rows::Packed1;
  bool direct() const { return opcode == 0x9A || opcode == 0x9B; }
};

// A QuickTime image opcode holding a JPEG stream.
struct Jpeg {
  uint64_t at = 0, size = 0;
  int32_t width = 0, height = 0;
};

struct Check {
  enum class Verdict { AsIs, Rewrite, Jpeg } verdict = Verdict::AsIs;
  // What the rewrite does, in words; for a picture left as it is that the
  // module would read wrong, a word of warning; else empty.
  std::string note;
  int version = 0;
  Rect frame;
  std::vector<PixelMap> maps;
  std::vector<Jpeg> jpegs;  // one band each, top to bottom
  int32_t width = 0, height = 0;  // of the rewritten picture
};

// Checks the picture in `in`, `size` bytes long, whose header (picture size
// word, frame, version) starts at `headerAt` (512, or 0 for a picture
// without preamble). Reads the whole file at most once, keeps no more than
// a row's bytes, and never fails: a picture it cannot make sense of is left
// as it is.
Check checkPicture(std::FILE *in, uint64_t size, uint64_t headerAt);

// Writes the module's form of a picture whose check asked for a rewrite or
// a JPEG decode: a zeroed preamble, a version-2 header and one pixel map
// per band, rows as literal PackBits packets. False with a reason.
bool writeModuleForm(std::FILE *in, uint64_t size, const Check &check, std::FILE *out, std::string &why);

}  // namespace compat

}  // namespace host

#endif
