// Assembles picture bytes for tests, so that a test says what a picture
// holds instead of spelling out its bytes. Degenerate pictures are made on
// purpose with the raw writers (u8, u16, u32, raw, zeros) and overrides.
//
//   build::Picture p;
//   p.preamble().v2({0, 0, 2, 3}).defHilite().clip({0, 0, 2, 3})
//    .pixMap(build::palettePixMap(3, 2, 8, palette))
//    .row(3, build::pack({1, 2, 3})).row(3, build::pack({4, 5, 6})).end();
#ifndef PICTFILTER_TESTS_PICTURE_BUILDER_H
#define PICTFILTER_TESTS_PICTURE_BUILDER_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace build {

using Bytes = std::vector<uint8_t>;

struct Rect {
  uint16_t top = 0, left = 0, bottom = 0, right = 0;
};

// A colour-table entry: 16-bit components as stored in the file.
struct Colour {
  Colour() = default;
  Colour(uint16_t r, uint16_t g, uint16_t b) : red(r), green(g), blue(b) {}
  Colour(uint16_t r, uint16_t g, uint16_t b, std::optional<uint16_t> v)
      : red(r), green(g), blue(b), value(v) {}
  uint16_t red = 0, green = 0, blue = 0;
  std::optional<uint16_t> value;  // the entry's value field; default: its index
};

// Everything of a pixel-map opcode from the opcode word to `mode`.
struct PixMap {
  uint16_t opcode = 0x0098;  // 0x0090, 0x0091, 0x0098, 0x0099 or 0x009A
  uint32_t baseAddr = 0x000000FF;  // written for 0x009A only
  uint16_t rowBytes = 0x8000;
  Rect bounds;
  uint16_t pmVersion = 0, packType = 0;
  uint32_t packSize = 0, hRes = 0x00480000, vRes = 0x00480000;
  uint16_t pixelType = 0, pixelSize = 8, cmpCount = 1, cmpSize = 8;
  uint32_t planeBytes = 0, pmTable = 0, pmReserved = 0;
  // The colour table; written unless `colourTable` is false. The reader
  // decides by the file's depth, not the opcode, whether one is there.
  bool colourTable = true;
  uint32_t ctSeed = 0;
  uint16_t ctFlags = 0;
  std::vector<Colour> colours;
  std::optional<uint16_t> ctSize;  // default: colours.size() - 1
  Rect srcRect, dstRect;
  uint16_t mode = 0;
};

// A palette pixel map (0x0098) of that size and depth (1, 2, 4, 8).
PixMap palettePixMap(uint16_t width, uint16_t height, uint16_t depth,
                     std::vector<Colour> colours);
// A direct pixel map (0x009A): 32-bit pixels, three 8-bit components.
PixMap directPixMap(uint16_t width, uint16_t height);

class Picture {
 public:
  Bytes bytes;

  Picture &preamble();  // 512 zero bytes
  // picSize, picFrame, VersionOp, Version 0x02FF, HeaderOp and its 24 bytes.
  Picture &v2(Rect frame, uint16_t picSize = 0);
  // picSize, picFrame, version opcode 0x11 and version 1.
  Picture &v1(Rect frame, uint16_t picSize = 0);
  Picture &op(uint16_t opcode);
  Picture &defHilite();  // 0x001E
  Picture &clip(Rect box);  // 0x0001 with a 10-byte region
  Picture &pixMap(const PixMap &pixMap);  // opcode word included
  // One packed row: its byteCount, one byte when rowLength <= 250, else two.
  Picture &row(size_t rowLength, const Bytes &packed);
  Picture &end();  // 0x00FF
  Picture &evenPad();  // a zero byte when the size so far is odd

  Picture &u8(uint8_t value);
  Picture &u16(uint16_t value);
  Picture &u32(uint32_t value);
  Picture &rect(Rect value);
  Picture &raw(const Bytes &data);
  Picture &zeros(size_t count);

  size_t size() const { return bytes.size(); }
};

// PackBits as any encoder may write it (runs and literals of up to 128).
Bytes pack(const Bytes &row);
// Bytes of one unpacked row for a depth and width.
size_t rowLength(int depth, int width);

// Whole pictures: preamble, version-2 header, DefHilite, Clip, one pixel
// map, the rows packed, end of picture. Palette rows are in the file's
// depth; direct rows are three planes (red, green, blue) of `width` bytes.
Bytes palettePicture(uint16_t width, uint16_t height, uint16_t depth,
                     const std::vector<Colour> &colours, const std::vector<Bytes> &rows);
Bytes directPicture(uint16_t width, uint16_t height, const std::vector<Bytes> &planarRows);

}  // namespace build

#endif
