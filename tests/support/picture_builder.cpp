#include "picture_builder.h"

#include <algorithm>
#include <stdexcept>

namespace build {

PixMap palettePixMap(uint16_t width, uint16_t height, uint16_t depth,
                     std::vector<Colour> colours) {
  PixMap map;
  map.opcode = 0x0098;
  map.rowBytes = static_cast<uint16_t>(0x8000 | rowLength(depth, width));
  map.bounds = map.srcRect = map.dstRect = Rect{0, 0, height, width};
  map.pixelSize = map.cmpSize = depth;
  map.cmpCount = 1;
  map.ctFlags = 0x8000;
  map.colours = std::move(colours);
  return map;
}

PixMap directPixMap(uint16_t width, uint16_t height) {
  PixMap map;
  map.opcode = 0x009A;
  map.rowBytes = static_cast<uint16_t>(0x8000 | (4u * width));
  map.bounds = map.srcRect = map.dstRect = Rect{0, 0, height, width};
  map.packType = 4;
  map.pixelType = 16;
  map.pixelSize = 32;
  map.cmpCount = 3;
  map.cmpSize = 8;
  map.colourTable = false;
  return map;
}

Picture &Picture::preamble() { return zeros(512); }

Picture &Picture::v2(Rect frame, uint16_t picSize) {
  u16(picSize).rect(frame);
  op(0x0011).u16(0x02FF).op(0x0C00);
  u32(0xFFFFFFFF);
  return zeros(20);
}

Picture &Picture::v1(Rect frame, uint16_t picSize) {
  return u16(picSize).rect(frame).u8(0x11).u8(0x01);
}

Picture &Picture::op(uint16_t opcode) { return u16(opcode); }
Picture &Picture::defHilite() { return op(0x001E); }
Picture &Picture::clip(Rect box) { return op(0x0001).u16(10).rect(box); }

Picture &Picture::pixMap(const PixMap &map) {
  op(map.opcode);
  if (map.opcode == 0x009A) u32(map.baseAddr);
  u16(map.rowBytes).rect(map.bounds).u16(map.pmVersion).u16(map.packType);
  u32(map.packSize).u32(map.hRes).u32(map.vRes);
  u16(map.pixelType).u16(map.pixelSize).u16(map.cmpCount).u16(map.cmpSize);
  u32(map.planeBytes).u32(map.pmTable).u32(map.pmReserved);
  if (map.colourTable) {
    u32(map.ctSeed).u16(map.ctFlags);
    u16(map.ctSize ? *map.ctSize : static_cast<uint16_t>(map.colours.size() - 1));
    for (size_t i = 0; i < map.colours.size(); ++i) {
      const Colour &c = map.colours[i];
      u16(c.value ? *c.value : static_cast<uint16_t>(i)).u16(c.red).u16(c.green).u16(c.blue);
    }
  }
  return rect(map.srcRect).rect(map.dstRect).u16(map.mode);
}

Picture &Picture::row(size_t length, const Bytes &packed) {
  if (length > 250) {
    u16(static_cast<uint16_t>(packed.size()));
  } else {
    if (packed.size() > 255) throw std::length_error("one-byte count above 255");
    u8(static_cast<uint8_t>(packed.size()));
  }
  return raw(packed);
}

Picture &Picture::end() { return op(0x00FF); }

Picture &Picture::evenPad() {
  if (bytes.size() % 2) u8(0);
  return *this;
}

Picture &Picture::u8(uint8_t value) {
  bytes.push_back(value);
  return *this;
}
Picture &Picture::u16(uint16_t value) {
  return u8(static_cast<uint8_t>(value >> 8)).u8(static_cast<uint8_t>(value));
}
Picture &Picture::u32(uint32_t value) {
  return u16(static_cast<uint16_t>(value >> 16)).u16(static_cast<uint16_t>(value));
}
Picture &Picture::rect(Rect value) {
  return u16(value.top).u16(value.left).u16(value.bottom).u16(value.right);
}
Picture &Picture::raw(const Bytes &data) {
  bytes.insert(bytes.end(), data.begin(), data.end());
  return *this;
}
Picture &Picture::zeros(size_t count) {
  // A loop, not insert(): g++ 12 at -O3 warns falsely about the insert.
  for (size_t i = 0; i < count; ++i) bytes.push_back(0);
  return *this;
}

Bytes pack(const Bytes &row) {
  Bytes out;
  size_t i = 0;
  while (i < row.size()) {
    size_t run = 1;
    while (i + run < row.size() && run < 128 && row[i + run] == row[i]) ++run;
    if (run >= 3) {
      out.push_back(static_cast<uint8_t>(257 - run));
      out.push_back(row[i]);
      i += run;
      continue;
    }
    // A literal up to the next run of three or 128 bytes.
    size_t start = i, length = 0;
    while (i < row.size() && length < 128) {
      if (i + 2 < row.size() && row[i] == row[i + 1] && row[i] == row[i + 2]) break;
      ++i;
      ++length;
    }
    out.push_back(static_cast<uint8_t>(length - 1));
    out.insert(out.end(), row.begin() + static_cast<long>(start),
               row.begin() + static_cast<long>(start + length));
  }
  return out;
}

size_t rowLength(int depth, int width) {
  switch (depth) {
    case 1: return static_cast<size_t>(width + 7) / 8;
    case 2: return static_cast<size_t>(width + 3) / 4;
    case 4: return static_cast<size_t>(width + 1) / 2;
    case 8: return static_cast<size_t>(width);
    case 24: return 3 * static_cast<size_t>(width);
    case 32: return 4 * static_cast<size_t>(width);
    default: throw std::invalid_argument("no row length for this depth");
  }
}

namespace {
Picture opening(uint16_t width, uint16_t height) {
  Picture p;
  p.preamble().v2({0, 0, height, width}).defHilite().clip({0, 0, height, width});
  return p;
}
}  // namespace

Bytes palettePicture(uint16_t width, uint16_t height, uint16_t depth,
                     const std::vector<Colour> &colours, const std::vector<Bytes> &rows) {
  Picture p = opening(width, height);
  p.pixMap(palettePixMap(width, height, depth, colours));
  size_t length = rowLength(depth, width);
  for (const Bytes &r : rows) p.row(length, pack(r));
  return p.evenPad().end().bytes;
}

Bytes directPicture(uint16_t width, uint16_t height, const std::vector<Bytes> &planarRows) {
  Picture p = opening(width, height);
  p.pixMap(directPixMap(width, height));
  size_t length = rowLength(24, width);
  for (const Bytes &r : planarRows) p.row(length, pack(r));
  return p.evenPad().end().bytes;
}

}  // namespace build
