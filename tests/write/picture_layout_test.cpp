// The written head byte for byte, for both variants: every field at its
// offset, zeros everywhere else, nothing written behind the head, and the
// length returned.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "format/picture_format.h"
#include "write/picture_layout.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One number of the head, stored most significant byte first in width bytes at offset. Only the
// low width bytes of value are written, so a value too large for its field would be cut without
// notice.
struct Field {
  size_t offset;
  size_t width;
  uint64_t value;
};

struct Rgb {
  uint8_t red, green, blue;
};

// Appends a rectangle of four two-byte numbers, the corner 0, 0 and then height before width. For
// h 3 and w 10 the eight bytes are 00 00 00 00 00 03 00 0A.
void rect(std::vector<Field> &fields, size_t offset, uint64_t h, uint64_t w) {
  fields.insert(fields.end(), {{offset, 2, 0}, {offset + 2, 2, 0}, {offset + 4, 2, h},
                               {offset + 6, 2, w}});
}

// The head as its field tables list it, in a zeroed buffer of the output size.
Bytes expectedHead(int depth, uint32_t w, uint32_t h, uint32_t rowLength,
                   const std::vector<Rgb> &colours) {
  // The first field stands at 512. The bytes in front of it stay zero from the buffer's
  // construction and are compared like the others.
  std::vector<Field> f = {{512, 2, 0}};
  rect(f, 514, h, w);
  f.insert(f.end(), {{522, 2, 0x0011}, {524, 2, 0x02FF}, {526, 2, 0x0C00},
                     {528, 4, 0xFFFFFFFF}, {532, 4, 0}, {536, 4, 0},
                     {540, 4, uint64_t{w} << 16}, {544, 4, uint64_t{h} << 16}, {548, 4, 0},
                     {552, 2, 0x001E}, {554, 2, 0x0001}, {556, 2, 10}});
  rect(f, 558, h, w);
  if (depth == 24) {
    // This field takes four bytes per pixel although the rows hold three. At the widest, 8191, it
    // is 4 * 8191 + 0x8000 = 0xFFFC, which still fits two bytes.
    f.insert(f.end(), {{566, 2, 0x009A}, {568, 4, 0xFF}, {572, 2, 4 * w + 0x8000}});
    rect(f, 574, h, w);
    f.insert(f.end(), {{582, 2, 0}, {584, 2, 4}, {586, 4, 0}, {590, 4, 0x00480000},
                       {594, 4, 0x00480000}, {598, 2, 16}, {600, 2, 32}, {602, 2, 3},
                       {604, 2, 8}, {606, 4, 0}, {610, 4, 0}, {614, 4, 0}});
    rect(f, 618, h, w);
    rect(f, 626, h, w);
    f.push_back({634, 2, 0});
  } else {
    f.insert(f.end(), {{566, 2, 0x0098}, {568, 2, rowLength + 0x8000}});
    rect(f, 570, h, w);
    // The last entry is the highest colour index, not the count, so the list must hold at least
    // one colour here.
    f.insert(f.end(), {{578, 2, 0}, {580, 2, 0}, {582, 4, 0}, {586, 4, 0x00480000},
                       {590, 4, 0x00480000}, {594, 2, 0}, {596, 2, uint64_t(depth)},
                       {598, 2, 1}, {600, 2, uint64_t(depth)}, {602, 4, 0}, {606, 4, 0},
                       {610, 4, 0}, {614, 4, 0}, {618, 2, 0x8000},
                       {620, 2, colours.size() - 1}});
    for (size_t k = 0; k < colours.size(); ++k) {
      // Times 257 repeats a byte in both halves of the field: 0x80 becomes 0x8080 and 0xFF becomes
      // 0xFFFF.
      f.insert(f.end(), {{622 + 8 * k, 2, k},
                         {624 + 8 * k, 2, colours[k].red * 257u},
                         {626 + 8 * k, 2, colours[k].green * 257u},
                         {628 + 8 * k, 2, colours[k].blue * 257u}});
    }
    // Everything behind the palette moves by eight bytes per colour. With two colours the
    // rectangles stand at 638 and 646, the closing field at 654, and the head ends at 656.
    size_t n = colours.size();
    rect(f, 622 + 8 * n, h, w);
    rect(f, 630 + 8 * n, h, w);
    f.push_back({638 + 8 * n, 2, 0});
  }
  Bytes head(pict::WRITE_BUFFER_SIZE, 0);
  for (const Field &field : f)
    for (size_t k = 0; k < field.width; ++k)
      head[field.offset + k] = static_cast<uint8_t>(field.value >> (8 * (field.width - 1 - k)));
  return head;
}

// The three components run differently with k, so swapped colours or a shifted entry show up.
// Count may be at most 256, or the indices and 255 - k would wrap.
std::vector<Rgb> palette(size_t count) {
  std::vector<Rgb> colours(count);
  for (size_t k = 0; k < count; ++k)
    colours[k] = {static_cast<uint8_t>(k), static_cast<uint8_t>(255 - k),
                  static_cast<uint8_t>(k * 7 + 0x80)};
  return colours;
}

struct Case {
  const char *name;
  int depth;
  uint32_t width, height;
  std::vector<Rgb> colours;
  int32_t rowLength;  // expected
  int32_t length;     // expected offset of the first row
};

TEST(BuildPictureHeader, BothVariantsByteForByte) {
  // The expected lengths follow 640 + 8 * colours for palettes (256 colours give 2688) and a fixed
  // 636 at 24 bits. 0x1234 by 0xABCD has four different bytes, which exposes swapped bytes as well
  // as swapped width and height.
  const Case cases[] = {
      {"1 bit, 10 x 3, white and black", 1, 10, 3, {{255, 255, 255}, {0, 0, 0}}, 2, 656},
      {"4 bits, 5 wide, 16 colours", 4, 5, 0x0102, palette(16), 3, 768},
      {"8 bits, 1 wide, 256 colours", 8, 1, 1, palette(256), 1, 2688},
      {"8 bits, both bytes of the size, 3 colours", 8, 0x1234, 0xABCD, palette(3), 0x1234, 664},
      {"8 bits, one colour", 8, 250, 2, {{0x80, 0x01, 0xFE}}, 250, 648},
      {"24 bits, 70 wide", 24, 70, 3, {}, 210, 636},
      {"24 bits, widest and tallest", 24, 8191, 65535, {}, 3 * 8191, 636},
      {"24 bits, no rows", 24, 1, 0, {}, 3, 636},
  };
  for (const Case &c : cases) {
    BitmapDescriptor work{};
    work.width = static_cast<int32_t>(c.width);
    work.height = static_cast<int32_t>(c.height);
    work.colorsUsed = static_cast<int32_t>(c.colours.size());
    for (size_t k = 0; k < c.colours.size(); ++k) {
      // RGBQUAD lists blue first, hence the reversed order.
      work.bitmapInfo.bmiColors[k] = {c.colours[k].blue, c.colours[k].green, c.colours[k].red,
                                      0x5A};  // rgbReserved is not written
    }
    int64_t unpacked = 0;
    ASSERT_TRUE(pict::rowLength(c.depth, work.width, unpacked)) << c.name;
    const int32_t rowLength = static_cast<int32_t>(unpacked);
    EXPECT_EQ(rowLength, c.rowLength) << c.name;
    Bytes buffer(pict::WRITE_BUFFER_SIZE, 0);
    int32_t length = pict::buildPictureHeader(c.depth, work, rowLength, buffer.data());
    EXPECT_EQ(length, c.length) << c.name;
    Bytes expected = expectedHead(c.depth, c.width, c.height, static_cast<uint32_t>(rowLength),
                                  c.colours);
    // Compares the whole buffer, so a nonzero byte written behind the head fails too. It stops at
    // the first difference, since one misplaced field would otherwise report many.
    for (size_t k = 0; k < buffer.size(); ++k) {
      if (buffer[k] != expected[k]) {
        ADD_FAILURE() << c.name << ": byte " << k << " is " << int(buffer[k]) << ", expected "
                      << int(expected[k]);
        break;
      }
    }
  }
}

// Checks literal bytes without expectedHead, so an error in that helper cannot hide the same error
// in the module.
TEST(BuildPictureHeader, OneBitExampleAtItsNamedOffsets) {
  BitmapDescriptor work{};
  work.width = 10;
  work.height = 3;
  work.colorsUsed = 2;
  // Only entry 0 is set; entry 1 is black because work starts out zeroed.
  work.bitmapInfo.bmiColors[0] = {255, 255, 255, 0};
  Bytes b(pict::WRITE_BUFFER_SIZE, 0);
  ASSERT_EQ(pict::buildPictureHeader(1, work, 2, b.data()), 656);
  auto at16 = [&](size_t offset) { return (b[offset] << 8) | b[offset + 1]; };
  EXPECT_EQ(at16(568), 0x8002);
  EXPECT_EQ(at16(596), 1);
  EXPECT_EQ(at16(598), 1);
  EXPECT_EQ(at16(600), 1);
  EXPECT_EQ(at16(620), 1);
  EXPECT_EQ(Bytes(b.begin() + 622, b.begin() + 638),
            (Bytes{0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 1, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(Bytes(b.begin() + 638, b.begin() + 656),
            (Bytes{0, 0, 0, 0, 0, 3, 0, 10, 0, 0, 0, 0, 0, 3, 0, 10, 0, 0}));
}

}  // namespace
