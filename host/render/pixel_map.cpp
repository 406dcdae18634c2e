// Pixel map records, the storage of their rows, and rows decoded to RGB.
#include "host/render/pixel_map.h"

#include <algorithm>
#include <cstring>

#include "format/opcode_table.h"
#include "format/picture_format.h"

namespace host::render {

namespace {

uint64_t width64(const PixelMap &map) { return static_cast<uint64_t>(std::max(map.bounds.width(), 0)); }

bool thirtyTwoPlanes(const PixelMap &map) {
  return map.direct() && map.pixelSize == 32 && map.packType != 1 && map.packType != 2;
}

// One reading of the rows: how they are stored, under which name.
struct Reading {
  RowStorage storage;
  const char *convention;  // nullptr: QuickDraw's own rule
};

// The readings to try, QuickDraw's first. QuickDraw takes the width of the
// row counts from rowBytes (two bytes above 250) and stores rows under 8
// bytes unpacked; other writers' conventions follow, each named.
std::vector<Reading> readings(const PixelMap &map) {
  const bool unpackedOnly = map.opcode == 0x90 || map.opcode == 0x91 || (map.direct() && map.packType == 1);
  if (unpackedOnly) return {{RowStorage::Unpacked, nullptr}};
  if (map.direct() && map.pixelSize == 32 && map.packType == 2) return {{RowStorage::PlainRgb, nullptr}};
  const uint64_t length = map.rowNeed();
  const auto published = map.rowBytes < 8 ? RowStorage::Unpacked
                         : map.rowBytes > static_cast<uint32_t>(pict::ONE_BYTE_COUNT_MAX_ROW) ? RowStorage::Packed2
                                                                                              : RowStorage::Packed1;
  std::vector<Reading> out{{published, nullptr}};
  auto add = [&out](RowStorage storage, const char *name) {
    for (const Reading &r : out)
      if (r.storage == storage) return;
    out.push_back({storage, name});
  };
  if (map.rowBytes < 8) add(RowStorage::Packed1, "rows under 8 bytes packed");
  // Counts whose width follows the unpacked row's length instead of
  // rowBytes (this module's own pictures: 24-bit rows 63 to 83 pixels wide,
  // packed palette rows under 8 bytes).
  add(length > static_cast<uint64_t>(pict::ONE_BYTE_COUNT_MAX_ROW) ? RowStorage::Packed2 : RowStorage::Packed1,
      "count width from the row's length");
  // Counts that switch to two bytes above 200 bytes.
  if (map.rowBytes >= 8) add(map.rowBytes > 200 ? RowStorage::Packed2 : RowStorage::Packed1, "counts by 200/201 bytes");
  return out;
}

// True when the opcodes from `at` read on as a picture's do: each of the
// next few is one the picture's version has, and its data ends inside the
// file (or the picture ends there). Rows that land on an opcode by chance
// are seldom followed by more.
bool opcodesFollow(const uint8_t *data, size_t size, size_t at, int version, size_t base) {
  constexpr int LOOK_AHEAD = 8;
  Cursor in(data, size, at);
  for (int k = 0; k < LOOK_AHEAD; ++k) {
    if (version == 2 && ((in.at() - base) & 1) != 0) in.skip(1);
    if (in.at() == size) return true;
    const auto op = static_cast<uint16_t>(version == 1 ? in.u8() : in.u16());
    if (in.isShort()) return false;
    const pict::OpcodeRange &range = pict::findOpcode(op);
    if (version == 1 ? !pict::inVersion1(op) : range.kind == pict::OpcodeKind::Reserved) return false;
    switch (range.length) {
      case pict::DataLength::End:
      case pict::DataLength::Bits:
      case pict::DataLength::PixelPattern: return true;
      case pict::DataLength::Fixed:
      case pict::DataLength::TwiceHighByte: in.skip(pict::fixedDataSize(range, op)); break;
      case pict::DataLength::Region: {
        const uint32_t length = in.u16();
        if (length < 10) return false;
        in.skip(length - 2);
        break;
      }
      case pict::DataLength::Length16: in.skip(in.u16()); break;
      case pict::DataLength::Length32: in.skip(in.u32()); break;
      case pict::DataLength::LongComment:
        in.skip(2);
        in.skip(in.u16());
        break;
      case pict::DataLength::Text:
        in.skip(range.size - 1u);
        in.skip(in.u8());
        break;
    }
    if (in.isShort()) return false;
  }
  return true;
}

// Walks the rows under one reading: true when every row is whole and the
// rows end where an opcode begins; fills rowStarts and rowsEnd.
bool tryReading(const uint8_t *data, size_t size, PixelMap &map, const Reading &reading, int version, size_t base,
                bool alternativesLeft, bool *exact = nullptr) {
  if (exact != nullptr) *exact = reading.storage == RowStorage::Packed1 || reading.storage == RowStorage::Packed2;
  const uint64_t rows = static_cast<uint64_t>(std::max(map.bounds.height(), 0));
  const uint64_t need = map.rowNeed();
  map.rowStarts.clear();
  uint64_t end = map.rowsAt;
  if (reading.storage == RowStorage::Unpacked || reading.storage == RowStorage::PlainRgb) {
    const uint64_t each = reading.storage == RowStorage::Unpacked ? map.rowBytes : 3 * width64(map);
    if (reading.storage == RowStorage::Unpacked && each < need) return false;
    if (rows * each > size - map.rowsAt) return false;
    end = map.rowsAt + rows * each;
    // 32-bit pixels read unpacked carry an unused high byte that writers
    // leave 0 (or 255): any other value there says the rows are packed.
    if (alternativesLeft && map.direct() && map.pixelSize == 32 && reading.storage == RowStorage::Unpacked &&
        each >= 4 * width64(map))
      for (uint64_t y = 0; y < rows; ++y)
        for (uint64_t x = 0; x < width64(map); ++x) {
          const uint8_t pad = data[map.rowsAt + y * each + 4 * x];
          if (pad != 0 && pad != 0xFF) return false;
        }
  } else {
    const bool two = reading.storage == RowStorage::Packed2;
    const uint64_t most = std::max<uint64_t>(need, map.rowBytes);
    std::vector<uint8_t> row;
    map.rowStarts.reserve(static_cast<size_t>(std::min<uint64_t>(rows, (size - map.rowsAt) / (two ? 2 : 1) + 1)));
    for (uint64_t y = 0; y < rows; ++y) {
      if (end + (two ? 2 : 1) > size) return false;
      map.rowStarts.push_back(static_cast<uint32_t>(end - map.rowsAt));
      const uint64_t count = two ? (uint64_t{data[end]} << 8 | data[end + 1]) : data[end];
      end += two ? 2 : 1;
      if (count > size - end) return false;
      bool whole = false;
      const uint64_t made = unpackBits(data + end, static_cast<size_t>(count), map.wordPackets, nullptr, 0, &whole);
      if (made < need || made > most) return false;
      if (exact != nullptr && (made != need || !whole)) *exact = false;
      end += count;
    }
  }
  map.rowsEnd = static_cast<size_t>(end);
  size_t next = map.rowsEnd;
  if (version == 2 && ((next - base) & 1) != 0) ++next;
  return next <= size && opcodesFollow(data, size, next, version, base);
}

}  // namespace

uint64_t PixelMap::rowNeed() const {
  const uint64_t w = width64(*this);
  if (!pixmap) return (w + 7) / 8;
  if (direct() && pixelSize == 32) {
    if (packType == 1) return 4 * w;
    if (packType == 2) return 3 * w;
    return cmpCount * w;
  }
  return (w * pixelSize + 7) / 8;
}

uint64_t unpackBits(const uint8_t *packed, size_t count, bool words, uint8_t *row, size_t length, bool *whole) {
  const size_t unit = words ? 2 : 1;
  uint64_t made = 0;
  size_t j = 0;
  auto put = [&](const uint8_t *from, size_t n) {
    if (row != nullptr && made < length)
      std::memcpy(row + made, from, static_cast<size_t>(std::min<uint64_t>(n, length - made)));
    made += n;
  };
  if (whole != nullptr) *whole = false;
  while (j < count) {
    const unsigned flag = packed[j++];
    if (flag >= 128) {
      // A run; flag 128 is a run of 129 like the others (as the module reads).
      const size_t n = 257 - flag;
      if (j + unit > count) return made;
      if (row == nullptr || made >= length) {
        made += n * unit;
      } else if (unit == 1) {
        const size_t fill = static_cast<size_t>(std::min<uint64_t>(n, length - made));
        std::memset(row + made, packed[j], fill);
        made += n;
      } else {
        for (size_t k = 0; k < n; ++k) put(packed + j, unit);
      }
      j += unit;
    } else {
      const size_t n = (flag + 1u) * unit;
      if (j + n > count) {
        put(packed + j, count - j);
        if (row != nullptr && made < length) std::memset(row + made, 0, static_cast<size_t>(length - made));
        return made;
      }
      put(packed + j, n);
      j += n;
    }
  }
  if (whole != nullptr) *whole = true;
  if (row != nullptr && made < length) std::memset(row + made, 0, static_cast<size_t>(length - made));
  return made;
}

bool readPixelMap(Cursor &in, uint16_t opcode, int version, size_t base, PixelMap &map, std::string &why) {
  map = PixelMap{};
  map.opcode = opcode;
  if (map.direct()) in.skip(4);  // baseAddr
  const uint32_t rowBytes = in.u16();
  map.pixmap = map.direct() || (version == 2 && (rowBytes & 0x8000) != 0);
  map.rowBytes = rowBytes & (map.pixmap ? 0x3FFFu : 0x7FFFu);
  map.bounds = in.rect();
  if (map.pixmap) {
    in.u16();  // pmVersion
    map.packType = in.u16();
    in.skip(4);  // packSize
    map.hRes = in.u32();
    map.vRes = in.u32();
    in.u16();     // pixelType
    map.pixelSize = in.u16();
    map.cmpCount = in.u16();
    map.cmpSize = in.u16();
    in.skip(12);  // planeBytes, pmTable, pmReserved
    if (!map.direct()) {
      in.skip(4);  // ctSeed
      const uint32_t flags = in.u16();
      const uint32_t entries = in.u16() + 1u;
      if (uint64_t{entries} * 8 > in.left()) return why = "its colour table runs past the end of the file", false;
      std::vector<Rgb> inOrder;
      std::vector<uint32_t> values;
      for (uint32_t i = 0; i < entries; ++i) {
        const uint32_t value = in.u16();
        Rgb c;
        c.r = static_cast<uint8_t>(in.u16() >> 8);
        c.g = static_cast<uint8_t>(in.u16() >> 8);
        c.b = static_cast<uint8_t>(in.u16() >> 8);
        if (i < 256) {
          inOrder.push_back(c);
          values.push_back(value);
        }
      }
      // Entries stand for the pixel values their value fields give, unless
      // the table says its entries are in order (ctFlags bit 15) or the
      // values are no permutation of the pixel values.
      map.palette.assign(256, Rgb{});
      std::vector<bool> seen(256, false);
      bool byValue = (flags & 0x8000) == 0;
      for (uint32_t v : values) {
        if (v >= 256 || seen[v]) byValue = false;
        if (v < 256) seen[v] = true;
      }
      for (size_t i = 0; i < inOrder.size(); ++i) map.palette[byValue ? values[i] : i] = inOrder[i];
    }
  }
  map.src = in.rect();
  map.dst = in.rect();
  map.mode = in.u16();
  if (map.hasMask()) {
    map.maskAt = in.at();
    const uint32_t length = in.u16();
    if (length < 10) return why = "its mask region is shorter than a region record", false;
    map.maskSize = length;
    in.skip(length - 2);
  }
  map.rowsAt = in.at();
  if (in.isShort()) return why = "file ends inside a pixel map's header", false;
  if (map.bounds.width() <= 0 || map.bounds.height() <= 0)
    return why = "a pixel map with empty bounds", false;
  if (map.pixmap) {
    const uint32_t bits = map.pixelSize;
    if (map.direct()) {
      if (bits != 16 && bits != 32) return why = "a direct pixel map of " + std::to_string(bits) + " bits", false;
      if (bits == 32 && map.cmpCount != 3 && map.cmpCount != 4 && map.packType != 1 && map.packType != 2)
        return why = "a 32-bit pixel map of " + std::to_string(map.cmpCount) + " components", false;
      map.wordPackets = bits == 16 && map.packType != 1;
    } else if (bits != 1 && bits != 2 && bits != 4 && bits != 8) {
      return why = "a palette pixel map of " + std::to_string(bits) + " bits", false;
    }
  }
  const uint8_t *data = in.data();
  const size_t size = in.size();
  const std::vector<Reading> tries = readings(map);
  // The first reading that lands; but rows under 8 bytes that read as
  // packed rows, each unpacking to exactly its length, are packed even where
  // reading them unpacked lands too (this module writes them so).
  size_t chosen = tries.size();
  for (size_t i = 0; i < tries.size(); ++i) {
    bool exact = false;
    if (!tryReading(data, size, map, tries[i], version, base, i + 1 < tries.size(), &exact)) continue;
    if (chosen == tries.size()) chosen = i;
    if (exact && tries[chosen].storage == RowStorage::Unpacked && map.rowBytes < 8) {
      chosen = i;
      break;
    }
    if (tries[chosen].storage != RowStorage::Unpacked || map.rowBytes >= 8) break;
  }
  if (chosen < tries.size()) {
    tryReading(data, size, map, tries[chosen], version, base, chosen + 1 < tries.size());
    map.storage = tries[chosen].storage;
    map.convention = tries[chosen].convention;
    map.landed = true;
    in.seek(map.rowsEnd);
    return true;
  }
  // No reading lands: QuickDraw's, as far as the rows go.
  map.storage = tries[0].storage;
  map.landed = false;
  map.rowStarts.clear();
  const uint64_t rows = static_cast<uint64_t>(map.bounds.height());
  uint64_t end = map.rowsAt;
  if (map.storage == RowStorage::Unpacked || map.storage == RowStorage::PlainRgb) {
    const uint64_t each = map.storage == RowStorage::Unpacked ? map.rowBytes : 3 * width64(map);
    if (each * rows > size - map.rowsAt) return why = "file ends inside the pixel data", false;
    end += each * rows;
  } else {
    const bool two = map.storage == RowStorage::Packed2;
    for (uint64_t y = 0; y < rows; ++y) {
      if (end + (two ? 2 : 1) > size) return why = "file ends inside the pixel data", false;
      map.rowStarts.push_back(static_cast<uint32_t>(end - map.rowsAt));
      const uint64_t count = two ? (uint64_t{data[end]} << 8 | data[end + 1]) : data[end];
      end += two ? 2 : 1;
      if (count > size - end) return why = "file ends inside the pixel data", false;
      end += count;
    }
  }
  map.rowsEnd = static_cast<size_t>(end);
  in.seek(map.rowsEnd);
  return true;
}

void decodeRow(const uint8_t *file, size_t size, const PixelMap &map, int32_t row, Rgb fore, Rgb back,
               std::vector<uint8_t> &scratch, Rgb *out) {
  const uint64_t w = width64(map);
  const bool unpacked = map.storage == RowStorage::Unpacked;
  const size_t need = static_cast<size_t>(unpacked ? std::max<uint64_t>(map.rowNeed(), map.rowBytes) : map.rowNeed());
  // Every byte of the row is written below: no clearing first.
  scratch.resize(std::max<size_t>(need, 1));
  const auto y = static_cast<uint64_t>(row);
  switch (map.storage) {
    case RowStorage::Unpacked:
    case RowStorage::PlainRgb: {
      const uint64_t each = map.storage == RowStorage::Unpacked ? map.rowBytes : 3 * w;
      const uint64_t at = map.rowsAt + y * each;
      const size_t have = at < size ? static_cast<size_t>(std::min<uint64_t>(need, size - at)) : 0;
      if (have > 0) std::memcpy(scratch.data(), file + at, have);
      std::memset(scratch.data() + have, 0, scratch.size() - have);
      break;
    }
    case RowStorage::Packed1:
    case RowStorage::Packed2: {
      if (y >= map.rowStarts.size()) {
        std::fill(scratch.begin(), scratch.end(), uint8_t{0});
        break;
      }
      size_t at = map.rowsAt + map.rowStarts[static_cast<size_t>(y)];
      const bool two = map.storage == RowStorage::Packed2;
      if (at + (two ? 2 : 1) > size) {
        std::fill(scratch.begin(), scratch.end(), uint8_t{0});
        break;
      }
      size_t count = two ? (size_t{file[at]} << 8 | file[at + 1]) : file[at];
      at += two ? 2 : 1;
      count = std::min(count, size - at);
      unpackBits(file + at, count, map.wordPackets, scratch.data(), need);
      break;
    }
  }
  const uint8_t *p = scratch.data();
  if (!map.pixmap) {
    for (uint64_t x = 0; x < w; ++x) out[x] = (p[x / 8] >> (7 - x % 8) & 1) ? fore : back;
    return;
  }
  if (!map.direct() && map.pixelSize == 8) {
    for (uint64_t x = 0; x < w; ++x) out[x] = map.palette[p[x]];
    return;
  }
  if (!map.direct()) {
    const uint32_t bits = map.pixelSize, mask = (1u << bits) - 1;
    for (uint64_t x = 0; x < w; ++x) {
      const uint64_t bit = x * bits;
      out[x] = map.palette[p[bit / 8] >> (8 - bits - bit % 8) & mask];
    }
    return;
  }
  if (map.pixelSize == 16) {
    // Five bits widened by replication, so that white stays white.
    auto widen = [](uint32_t v) { return static_cast<uint8_t>((v & 31) << 3 | (v & 31) >> 2); };
    for (uint64_t x = 0; x < w; ++x) {
      const uint32_t v = uint32_t{p[2 * x]} << 8 | p[2 * x + 1];
      out[x] = Rgb{widen(v >> 10), widen(v >> 5), widen(v)};
    }
    return;
  }
  if (map.storage == RowStorage::PlainRgb) {
    for (uint64_t x = 0; x < w; ++x) out[x] = Rgb{p[3 * x], p[3 * x + 1], p[3 * x + 2]};
    return;
  }
  if ((!thirtyTwoPlanes(map) || unpacked) && need >= 4 * w) {
    for (uint64_t x = 0; x < w; ++x) out[x] = Rgb{p[4 * x + 1], p[4 * x + 2], p[4 * x + 3]};
    return;
  }
  const uint64_t skip = map.cmpCount == 4 ? w : 0;  // the alpha plane
  const uint64_t planes = std::min<uint64_t>(map.cmpCount, 3);
  for (uint64_t x = 0; x < w; ++x) {
    const uint64_t g = planes >= 2 ? skip + w + x : skip + x, b = planes >= 3 ? skip + 2 * w + x : g;
    out[x] = Rgb{p[skip + x], p[g], p[b]};
  }
}

}  // namespace host::render
