// The portable layout after fltSave; see portable_layout.h.
#include "host/bridge/portable_layout.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "format/big_endian.h"
#include "format/picture_format.h"

namespace host {

namespace {

// Offsets of the module's fixed head: the preamble, the picture size word
// and frame, the version, HeaderOp and its data, then the one pixel map.
constexpr size_t FRAME_AT = pict::PREAMBLE_SIZE + 2;
constexpr size_t VERSION_AT = pict::PREAMBLE_SIZE + pict::VERSION_MARKER_OFFSET;
constexpr size_t HEADER_DATA_AT = VERSION_AT + sizeof pict::VERSION2_MARKER;  // the 24 bytes behind HeaderOp
constexpr size_t HEADER_DATA_SIZE = 24;
constexpr size_t OPCODE_AT = 566;
constexpr size_t ROW_BYTES_AT = 568;      // palette pixel maps
constexpr size_t DIRECT_ROW_BYTES_AT = 572;
constexpr size_t PIXEL_SIZE_AT = 596;     // palette pixel maps
constexpr size_t CMP_COUNT_AT = 602;      // direct pixel maps
constexpr size_t CT_SIZE_AT = 620;
constexpr size_t PALETTE_HEAD = 640;      // + 8 per colour
constexpr size_t DIRECT_HEAD = 636;
constexpr size_t ONE_BYTE_COUNTS = pict::ONE_BYTE_COUNT_MAX_ROW;  // rows up to this many bytes
constexpr size_t UNPACKED_BELOW = 8;      // rowBytes under which rows are stored unpacked
// Palette rows of 249 or 250 bytes: some readers take two-byte counts only
// past 250 bytes and others only from 251, but all of them read these rows
// padded to rowBytes 252.
constexpr size_t PADDED_FROM = 249, PADDED_ROW_BYTES = 252;

uint32_t big16(const uint8_t *p) { return pict::readBig16(p); }

void putBig16(uint8_t *p, size_t value) { pict::writeBig16(p, static_cast<uint32_t>(value)); }

constexpr size_t PALETTE_RES_AT = 586, DIRECT_RES_AT = 590;  // the pixel map's hRes, then vRes
constexpr double SCREEN_DPI = 72;

// A resolution as QuickDraw's 16.16 fixed point: 72 dpi where unknown.
uint32_t fixedResolution(double perInch) {
  if (!(perInch > 0)) perInch = SCREEN_DPI;
  return static_cast<uint32_t>(std::min(perInch, 32767.0) * 65536.0 + 0.5);
}

// The extended version-2 header: version -2, the resolution (72 dpi where
// unknown), the frame as the optimal source rectangle.
void extendedHeader(uint8_t *p, const ModuleLayout &layout, const Density &density) {
  std::memset(p, 0, HEADER_DATA_SIZE);
  p[0] = 0xFF;
  p[1] = 0xFE;
  pict::writeBig32(p + 4, fixedResolution(density.known() ? density.x : 0));
  pict::writeBig32(p + 8, fixedResolution(density.known() ? density.y : 0));
  putBig16(p + 16, layout.height);
  putBig16(p + 18, layout.width);
}

// The pixel map's hRes and vRes, the same as the header's.
void pixelMapResolution(uint8_t *res, const Density &density) {
  pict::writeBig32(res, fixedResolution(density.known() ? density.x : 0));
  pict::writeBig32(res + 4, fixedResolution(density.known() ? density.y : 0));
}

// ColorSync's comments for an embedded profile: LongComment 224 with
// selector 0 and the first piece, selector 1 and each further piece, and
// selector 2 alone. Every comment is of even length, its pad byte counted
// in it (the filter reads on from an odd length without realigning); the
// profile's own size field tells a reader where it ends.
std::vector<uint8_t> profileComments(const std::vector<uint8_t> &profile) {
  constexpr uint32_t LONG_COMMENT = 0x00A1, COLOR_SYNC = 224;
  constexpr size_t PIECE = 32760;  // under the comment's 32767-byte limit with its selector
  std::vector<uint8_t> out;
  auto comment = [&](uint32_t selector, const uint8_t *data, size_t n) {
    uint8_t head[10];
    putBig16(head, LONG_COMMENT);
    putBig16(head + 2, COLOR_SYNC);
    putBig16(head + 4, 4 + n + n % 2);
    pict::writeBig32(head + 6, selector);
    out.insert(out.end(), head, head + sizeof head);
    out.insert(out.end(), data, data + n);
    if (n % 2 != 0) out.push_back(0);
  };
  for (size_t at = 0; at < profile.size(); at += PIECE)
    comment(at == 0 ? 0 : 1, profile.data() + at, std::min(PIECE, profile.size() - at));
  comment(2, nullptr, 0);
  return out;
}

// Inserts `bytes` at `at` in the open file: the rest moves up from the
// end, a block at a time, so nothing but a block is held.
bool insertInFile(std::FILE *file, size_t size, size_t at, const std::vector<uint8_t> &bytes) {
  std::vector<uint8_t> block(size_t{1} << 16);
  for (size_t end = size; end > at;) {
    const size_t n = std::min(block.size(), end - at), from = end - n;
    if (std::fseek(file, static_cast<long>(from), SEEK_SET) != 0 || std::fread(block.data(), 1, n, file) != n ||
        std::fseek(file, static_cast<long>(from + bytes.size()), SEEK_SET) != 0 ||
        std::fwrite(block.data(), 1, n, file) != n)
      return false;
    end = from;
  }
  return std::fseek(file, static_cast<long>(at), SEEK_SET) == 0 &&
         std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
}

// rowBytes and storage of a portable palette row. Rows under 8 bytes are
// stored unpacked by the published rule; readers disagree about odd
// rowBytes there, and about rowBytes far above the row, so rows of 5 to 7
// bytes are packed behind rowBytes 8 and shorter ones made even.
size_t portablePaletteRowBytes(size_t rowLength) {
  if (rowLength >= PADDED_FROM && rowLength <= ONE_BYTE_COUNTS) return PADDED_ROW_BYTES;
  if (rowLength >= UNPACKED_BELOW) return rowLength;
  if (rowLength >= 5) return UNPACKED_BELOW;
  return rowLength + rowLength % 2;
}

// Count width by rowBytes, as published (4 x width for direct pictures).
size_t portableCountWidth(const ModuleLayout &layout) {
  const size_t rowBytes = layout.direct ? 4u * layout.width : portablePaletteRowBytes(layout.rowLength);
  return rowBytes > ONE_BYTE_COUNTS ? 2 : 1;
}

// Direct pictures 1, 2 and 63 to 66 pixels wide: every reader takes them
// with a fourth, all-255 component plane (cmpCount 4), which some refuse
// without at those widths.
bool portableFourPlanes(const ModuleLayout &layout) {
  return layout.direct && (layout.width <= 2 || (layout.width >= 63 && layout.width <= 66));
}

// PackBits: runs of three or more equal bytes as repeat packets, the rest
// as literal packets of up to 128 bytes.
void packBits(const uint8_t *row, size_t length, std::vector<uint8_t> &out) {
  size_t i = 0;
  while (i < length) {
    size_t run = 1;
    while (i + run < length && run < 128 && row[i + run] == row[i]) ++run;
    if (run >= 3) {
      out.push_back(static_cast<uint8_t>(257 - run));
      out.push_back(row[i]);
      i += run;
      continue;
    }
    size_t literal = 0;
    while (i + literal < length && literal < 128) {
      const size_t at = i + literal;
      if (at + 2 < length && row[at] == row[at + 1] && row[at] == row[at + 2]) break;
      ++literal;
    }
    out.push_back(static_cast<uint8_t>(literal - 1));
    out.insert(out.end(), row + i, row + i + literal);
    i += literal;
  }
}

bool portableUnpacked(const ModuleLayout &layout) {
  return layout.direct ? layout.width == 1 : portablePaletteRowBytes(layout.rowLength) < UNPACKED_BELOW;
}

// A packed row of the module, unpacked to exactly `length` bytes.
bool unpackRow(const uint8_t *packed, size_t count, size_t length, std::vector<uint8_t> &row) {
  row.clear();
  size_t j = 0;
  while (row.size() < length) {
    if (j >= count) return false;
    const uint8_t flag = packed[j++];
    if (flag >= 128) {
      const size_t n = 257u - flag;
      if (j >= count || row.size() + n > length) return false;
      row.insert(row.end(), n, packed[j++]);
    } else {
      const size_t n = flag + 1u;
      if (j + n > count || row.size() + n > length) return false;
      row.insert(row.end(), packed + j, packed + j + n);
      j += n;
    }
  }
  return j == count;
}

}  // namespace

bool readModuleHead(const uint8_t *data, size_t size, ModuleLayout &layout) {
  if (size < DIRECT_HEAD + 2 ||
      std::memcmp(data + VERSION_AT, pict::VERSION2_MARKER, sizeof pict::VERSION2_MARKER) != 0)
    return false;
  if (big16(data + HEADER_DATA_AT) != 0xFFFF) return false;
  layout.height = big16(data + FRAME_AT + 4);
  layout.width = big16(data + FRAME_AT + 6);
  const uint32_t opcode = big16(data + OPCODE_AT);
  if (opcode == 0x009A) {
    const uint32_t rowBytes = big16(data + DIRECT_ROW_BYTES_AT) & 0x7FFF;
    layout.direct = true;
    layout.headLength = DIRECT_HEAD;
    layout.rowLength = 3u * layout.width;
    return rowBytes == 4u * layout.width;
  }
  if (opcode != 0x0098 || size < PALETTE_HEAD) return false;
  layout.direct = false;
  const uint32_t depth = big16(data + PIXEL_SIZE_AT);
  if (depth != 1 && depth != 4 && depth != 8) return false;
  layout.headLength = PALETTE_HEAD + 8u * (big16(data + CT_SIZE_AT) + 1u);
  layout.rowLength = (size_t{layout.width} * depth + 7) / 8;
  return (big16(data + ROW_BYTES_AT) & 0x7FFF) == layout.rowLength && layout.headLength <= size;
}

bool portableRowsDiffer(const ModuleLayout &layout) {
  const size_t moduleCountWidth = layout.rowLength > ONE_BYTE_COUNTS ? 2 : 1;
  return portableUnpacked(layout) || portableFourPlanes(layout) || portableCountWidth(layout) != moduleCountWidth ||
         (!layout.direct && portablePaletteRowBytes(layout.rowLength) != layout.rowLength);
}

bool portablePicture(const std::vector<uint8_t> &picture, std::vector<uint8_t> &portable, std::string &why,
                     const Density &density) {
  ModuleLayout layout;
  if (!readModuleHead(picture.data(), picture.size(), layout)) {
    why = "its head is not the filter's";
    return false;
  }
  const size_t moduleCount = layout.rowLength > ONE_BYTE_COUNTS ? 2 : 1, count = portableCountWidth(layout);
  const size_t rowBytes = layout.direct ? layout.rowLength : portablePaletteRowBytes(layout.rowLength);
  const bool unpacked = portableUnpacked(layout), padded = rowBytes != layout.rowLength && !unpacked;
  const bool fourPlanes = portableFourPlanes(layout);

  portable.assign(picture.begin(), picture.begin() + static_cast<std::ptrdiff_t>(layout.headLength));
  extendedHeader(portable.data() + HEADER_DATA_AT, layout, density);
  pixelMapResolution(portable.data() + (layout.direct ? DIRECT_RES_AT : PALETTE_RES_AT), density);
  if (!layout.direct) putBig16(portable.data() + ROW_BYTES_AT, 0x8000 | rowBytes);
  if (fourPlanes) putBig16(portable.data() + CMP_COUNT_AT, 4);
  std::vector<uint8_t> planes, packedRow;

  std::vector<uint8_t> row;
  size_t at = layout.headLength;
  for (uint32_t y = 0; y < layout.height; ++y) {
    if (at + moduleCount > picture.size()) {
      why = "it ends inside row " + std::to_string(y);
      return false;
    }
    const size_t packed = moduleCount == 2 ? big16(&picture[at]) : picture[at];
    const uint8_t *data = picture.data() + at + moduleCount;
    at += moduleCount + packed;
    if (at > picture.size()) {
      why = "it ends inside row " + std::to_string(y);
      return false;
    }
    if (!unpacked && !padded && !fourPlanes) {  // the module's packets stay
      if (count == 2) portable.push_back(static_cast<uint8_t>(packed >> 8));
      portable.push_back(static_cast<uint8_t>(packed));
      portable.insert(portable.end(), data, data + packed);
      continue;
    }
    if (!unpackRow(data, packed, layout.rowLength, row)) {
      why = "row " + std::to_string(y) + " does not unpack to " + std::to_string(layout.rowLength) + " bytes";
      return false;
    }
    if (layout.direct && unpacked) {  // unpacked 32-bit pixels: 255, then red, green, blue
      for (uint32_t x = 0; x < layout.width; ++x)
        portable.insert(portable.end(), {0xFF, row[x], row[layout.width + x], row[2 * layout.width + x]});
      continue;
    }
    if (layout.direct || rowBytes == PADDED_ROW_BYTES) {  // repacked: four planes, or a padded palette row
      planes.assign(layout.direct ? layout.width : 0, 0xFF);
      planes.insert(planes.end(), row.begin(), row.end());
      planes.resize(layout.direct ? 4u * layout.width : rowBytes, 0);
      packedRow.clear();
      packBits(planes.data(), planes.size(), packedRow);
      if (count == 2) portable.push_back(static_cast<uint8_t>(packedRow.size() >> 8));
      portable.push_back(static_cast<uint8_t>(packedRow.size()));
      portable.insert(portable.end(), packedRow.begin(), packedRow.end());
      continue;
    }
    row.resize(rowBytes, 0);
    if (!unpacked) {  // one literal packet of the padded row (at most 8 bytes)
      portable.push_back(static_cast<uint8_t>(rowBytes + 1));
      portable.push_back(static_cast<uint8_t>(rowBytes - 1));
    }
    portable.insert(portable.end(), row.begin(), row.end());
  }
  if (at % 2 != 0 && at + 3 == picture.size() && picture[at] == 0x00) ++at;  // the module's own even padding
  if (at + 2 != picture.size() || picture[at] != 0x00 || picture[at + 1] != 0xFF) {
    why = "it does not end with the end-of-picture opcode behind the last row";
    return false;
  }
  // Version-2 opcodes stand at even offsets.
  if (portable.size() % 2 != 0) portable.push_back(0x00);
  portable.push_back(0x00);
  portable.push_back(0xFF);
  return true;
}

namespace {

bool portableLayout(const std::string &path, Outcome &outcome, std::vector<std::string> &notes,
                    const Density &density) {
  auto failed = [&](const std::string &what) {
    return outcome.fail(Failure::Output, "cannot " + what + " the picture's portable layout: " + std::strerror(errno));
  };
  std::FILE *file = std::fopen(path.c_str(), "r+b");
  if (file == nullptr) return failed("open");
  const long end = std::fseek(file, 0, SEEK_END) == 0 ? std::ftell(file) : -1;
  if (end < 0 || std::fseek(file, 0, SEEK_SET) != 0) {
    std::fclose(file);
    return failed("read");
  }
  const size_t size = static_cast<size_t>(end);
  std::vector<uint8_t> head(std::min<size_t>(size, PALETTE_HEAD + 8 * 256));
  ModuleLayout layout;
  if (std::fread(head.data(), 1, head.size(), file) != head.size() ||
      !readModuleHead(head.data(), head.size(), layout)) {
    std::fclose(file);
    notes.push_back("the filter module's picture is not in its usual layout: kept as written");
    return true;
  }

  if (portableRowsDiffer(layout)) {
    // Only narrow pictures get here, so the whole file is small.
    std::vector<uint8_t> picture(size), portable;
    std::string why;
    const bool read = std::fseek(file, 0, SEEK_SET) == 0 && std::fread(picture.data(), 1, size, file) == size;
    std::fclose(file);
    if (!read) return failed("read");
    if (!portablePicture(picture, portable, why, density)) {
      notes.push_back("the filter module's picture is not in its usual layout (" + why + "): kept as written");
      return true;
    }
    file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return failed("write");
    const bool written = std::fwrite(portable.data(), 1, portable.size(), file) == portable.size();
    if (std::fclose(file) != 0 || !written) return failed("write");
    return true;
  }

  // Same rows: the header and, when the end-of-picture opcode stands at an
  // odd offset, the last two bytes change in place.
  uint8_t last[2] = {};
  if (std::fseek(file, -2, SEEK_END) != 0 || std::fread(last, 1, 2, file) != 2 || last[0] != 0x00 || last[1] != 0xFF) {
    std::fclose(file);
    notes.push_back("the filter module's picture does not end as usual: kept as written");
    return true;
  }
  uint8_t header[HEADER_DATA_SIZE], resolution[8];
  extendedHeader(header, layout, density);
  pixelMapResolution(resolution, density);
  static const uint8_t evenEnd[3] = {0x00, 0x00, 0xFF};
  bool written = std::fseek(file, static_cast<long>(HEADER_DATA_AT), SEEK_SET) == 0 &&
                 std::fwrite(header, 1, sizeof header, file) == sizeof header &&
                 std::fseek(file, static_cast<long>(layout.direct ? DIRECT_RES_AT : PALETTE_RES_AT), SEEK_SET) == 0 &&
                 std::fwrite(resolution, 1, sizeof resolution, file) == sizeof resolution;
  if (written && (size - 2) % 2 != 0)
    written = std::fseek(file, static_cast<long>(size - 2), SEEK_SET) == 0 &&
              std::fwrite(evenEnd, 1, sizeof evenEnd, file) == sizeof evenEnd;
  if (std::fclose(file) != 0 || !written) return failed("write");
  return true;
}

}  // namespace

bool applyPortableLayout(const std::string &path, Outcome &outcome, std::vector<std::string> &notes,
                         const Density &density, const std::vector<uint8_t> &profile) {
  if (!portableLayout(path, outcome, notes, density)) return false;
  if (profile.empty() || !outcome.ok()) return true;
  std::FILE *file = std::fopen(path.c_str(), "r+b");
  if (file == nullptr) return outcome.fail(Failure::Output, std::string("cannot add the colour profile: ") + std::strerror(errno));
  // Only into a picture laid out above (an extended header, the pixel map
  // where the module puts it), and before the pixel map, so that it is the
  // profile of the pixels.
  uint8_t head[OPCODE_AT + 2];
  const bool laidOut = std::fread(head, 1, sizeof head, file) == sizeof head && big16(head + HEADER_DATA_AT) == 0xFFFE &&
                       (big16(head + OPCODE_AT) == 0x0098 || big16(head + OPCODE_AT) == 0x009A);
  if (!laidOut) {
    std::fclose(file);
    notes.push_back("colour profile not carried: the picture is not in the filter's usual layout");
    return true;
  }
  const long end = std::fseek(file, 0, SEEK_END) == 0 ? std::ftell(file) : -1;
  const bool inserted = end > static_cast<long>(OPCODE_AT) &&
                        insertInFile(file, static_cast<size_t>(end), OPCODE_AT, profileComments(profile));
  const int error = errno;
  if (std::fclose(file) != 0 || !inserted)
    return outcome.fail(Failure::Output, std::string("cannot add the colour profile: ") + std::strerror(error));
  return true;
}

}  // namespace host
