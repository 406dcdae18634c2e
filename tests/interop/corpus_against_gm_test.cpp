// The sample corpus decoded by the module and by GraphicsMagick: for every
// picture that gm decodes (MANIFEST's peer_decode column) and the module
// loads, and whose pixels are one palette or direct pixel map that covers a
// frame at the origin with nothing else drawn, the module's pixels must be
// gm's, pixel for pixel. A walk over the opcodes, independent of the
// module's scanner, picks those pictures.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "fake_kernel.h"
#include "peers.h"

namespace {

namespace fs = std::filesystem;
using interop::Bytes;

struct Rect {
  int top = 0, left = 0, bottom = 0, right = 0;
  bool operator==(const Rect &) const = default;
};

struct PixelMap {
  unsigned opcode = 0;
  Rect bounds, srcRect, dstRect;
};

// What the walk found: the pixel maps, and why it stopped if it did not
// reach the end of the picture.
struct Walk {
  std::vector<PixelMap> maps;
  std::optional<Rect> clip;  // the first clip region's box
  std::string stop;  // empty when 0x00FF was reached
};

// Walks a version-2 picture from its first opcode. It knows the opcodes
// that set state or carry comments, and the pixel maps with their rows;
// any other opcode (a drawing, a QuickTime image) ends the walk, since the
// picture then shows more than one pixel map. Row counts are one byte up to
// rowBytes 250, two bytes above; rows shorter than 8 bytes are unpacked.
Walk walkPicture(const Bytes &file) {
  Walk walk;
  size_t at = 552;
  bool shortRead = false;
  auto u8 = [&]() -> unsigned {
    if (at >= file.size()) {
      shortRead = true;
      return 0;
    }
    return file[at++];
  };
  auto u16 = [&]() { unsigned high = u8(); return high << 8 | u8(); };
  auto rect = [&]() {
    Rect r;
    r.top = static_cast<int16_t>(u16());
    r.left = static_cast<int16_t>(u16());
    r.bottom = static_cast<int16_t>(u16());
    r.right = static_cast<int16_t>(u16());
    return r;
  };
  auto hex = [](unsigned op) {
    std::ostringstream text;
    text << "opcode 0x" << std::hex << op;
    return text.str();
  };
  // Data lengths of the opcodes that draw nothing.
  static const std::map<unsigned, size_t> fixed = {
      {0x0000, 0}, {0x001E, 0}, {0x001C, 0}, {0x0002, 8}, {0x0003, 2}, {0x0004, 1},
      {0x0005, 2}, {0x0006, 4}, {0x0007, 4}, {0x0008, 2}, {0x0009, 8}, {0x000A, 8},
      {0x000B, 4}, {0x000D, 2}, {0x000E, 4}, {0x000F, 4}, {0x0010, 8}, {0x0015, 2},
      {0x0016, 2}, {0x001A, 6}, {0x001B, 6}, {0x001D, 6}, {0x001F, 6}, {0x00A0, 2},
      {0x0C00, 24}, {0x02FF, 2}};
  for (;;) {
    at += at & 1;  // opcodes start at even offsets
    unsigned op = u16();
    if (shortRead) return walk.stop = "the file ends without 0x00FF", walk;
    if (op == 0x00FF) return walk;
    if (auto length = fixed.find(op); length != fixed.end()) {
      at += length->second;
    } else if (op == 0x0001) {
      size_t length = u16();
      if (!walk.clip && length >= 10) {
        walk.clip = rect();
        length -= 8;
      }
      at += length - 2;
    } else if (op == 0x00A1) {
      u16();
      at += u16();
    } else if (op == 0x0090 || op == 0x0091 || op == 0x0098 || op == 0x0099 || op == 0x009A) {
      PixelMap map;
      map.opcode = op;
      if (op == 0x009A) at += 4;  // baseAddr
      unsigned rowBytes = u16();
      map.bounds = rect();
      unsigned packType = 0;
      if (rowBytes & 0x8000) {
        u16();  // pmVersion
        packType = u16();
        at += 32;  // packSize to pmReserved
        if (op != 0x009A) {
          at += 6;  // ctSeed, ctFlags
          at += 8 * (size_t{u16()} + 1);
        }
      }
      map.srcRect = rect();
      map.dstRect = rect();
      u16();  // mode
      if (op == 0x0091 || op == 0x0099) at += u16() - 2;  // mask region
      rowBytes &= 0x3FFF;
      int rows = map.bounds.bottom - map.bounds.top;
      bool unpacked = rowBytes < 8 || op == 0x0090 || op == 0x0091 ||
                      (op == 0x009A && (packType == 1 || packType == 2));
      for (int r = 0; r < rows && !shortRead; ++r) {
        if (unpacked)
          at += packType == 2 ? rowBytes / 4 * 3 : rowBytes;
        else
          at += rowBytes > 250 ? u16() : u8();
      }
      walk.maps.push_back(map);
    } else {
      return walk.stop = hex(op), walk;
    }
    if (shortRead || at > file.size()) return walk.stop = "the file ends inside an opcode", walk;
  }
}

// Empty when the pixel maps show the frame as the module delivers it: one
// map, or bands that tile it from the top down, each drawn unscaled at the
// frame's full width from the left edge of its bounds (bounds may be wider:
// the module cuts each row at the frame's width).
std::string coverage(const std::vector<PixelMap> &maps, const Rect &frame) {
  if (maps.empty()) return "no pixel map";
  int top = 0;
  for (const PixelMap &map : maps) {
    if (map.opcode == 0x0091 || map.opcode == 0x0099) return "a pixel map with a mask region";
    const Rect &src = map.srcRect, &dst = map.dstRect, &bounds = map.bounds;
    if (dst.top != top || dst.left != 0 || dst.right != frame.right)
      return "pixel maps that do not tile the frame";
    if (src.bottom - src.top != dst.bottom - dst.top || src.right - src.left != dst.right - dst.left)
      return "a scaled pixel map";
    if (src.top != bounds.top || src.bottom != bounds.bottom || src.left != bounds.left ||
        src.right > bounds.right)
      return "a pixel map drawn in part";
    top = dst.bottom;
  }
  return top == frame.bottom ? "" : "pixel maps that do not tile the frame";
}

// gm's image is as large as the clip region when that is larger than the
// frame, with the frame at its top left: that part is what the module shows.
interop::Image canvasCut(const interop::Image &theirs, const Walk &walk, const interop::Image &ours) {
  if (!walk.clip || walk.clip->top != 0 || walk.clip->left != 0 ||
      theirs.width != walk.clip->right || theirs.height != walk.clip->bottom ||
      theirs.width < ours.width || theirs.height < ours.height)
    return theirs;
  interop::Image cut;
  cut.width = ours.width;
  cut.height = ours.height;
  for (int y = 0; y < cut.height; ++y)
    for (int x = 0; x < cut.width; ++x) cut.pixels.push_back(theirs.at(x, y));
  return cut;
}

struct Entry {
  std::string name;
  bool preamble = true;
  bool gmDecodes = false;
};

std::vector<Entry> manifest(const fs::path &root) {
  std::vector<Entry> entries;
  std::ifstream in(root / "MANIFEST.tsv");
  std::string line;
  std::getline(in, line);  // column names
  while (std::getline(in, line)) {
    std::vector<std::string> columns;
    std::stringstream fields(line);
    for (std::string field; std::getline(fields, field, '\t');) columns.push_back(field);
    if (columns.size() < 12) continue;
    entries.push_back({columns[0], columns[8] != "no", columns[11].find("gm=ok") != std::string::npos});
  }
  return entries;
}

// Pictures that qualify but whose pixels differ from gm's for a reason
// understood, each with that reason.
const std::map<std::string, std::string> EXCLUDED = {
    {"quickdrawviewer/docs/samples/AlbumWorldMap.pict",
     "its 24-bit pixel map is 499 wide for a frame of 498: the module splits each row into "
     "planes at the frame's width, gm at the map's"},
};

class CorpusAgainstGm : public fake::KernelTest {};

TEST_F(CorpusAgainstGm, PixelsMatchGraphicsMagickWherePixelMapsCoverTheFrame) {
  const fs::path root = PICT_CORPUS_DIR;
  if (!fs::is_directory(root)) GTEST_SKIP() << "no sample corpus at " << root;
  if (!interop::havePeer("gm")) GTEST_SKIP() << "GraphicsMagick (gm) is not installed";
  interop::TempDir scratch;
  std::map<std::string, int> passedOver;  // why pictures were not compared
  int compared = 0, same = 0;
  for (const Entry &entry : manifest(root)) {
    if (!entry.gmDecodes) continue;
    SCOPED_TRACE(entry.name);
    Bytes bytes = interop::readFile((root / entry.name).string());
    if (!entry.preamble) bytes.insert(bytes.begin(), 512, 0);

    fake::kernel().reset();
    fake::kernel().logCalls = false;
    interop::Loaded loaded = interop::loadWithModule(bytes, 32768);
    fake::KernelTest::expectBalanced();
    if (loaded.infoResult != FLT_OK || loaded.loadResult != FLT_OK) {
      ++passedOver["the module's fltInfo " + std::to_string(loaded.infoResult) + ", fltLoad " +
                   std::to_string(loaded.loadResult)];
      continue;
    }
    const bool version2 = bytes.size() > 528 && bytes[522] == 0x00 && bytes[523] == 0x11;
    if (!version2) {
      ++passedOver["version 1"];
      continue;
    }
    const Rect frame{bytes[514] << 8 | bytes[515], bytes[516] << 8 | bytes[517],
                     bytes[518] << 8 | bytes[519], bytes[520] << 8 | bytes[521]};
    if (frame.top != 0 || frame.left != 0) {
      ++passedOver["frame not at the origin"];
      continue;
    }
    Walk walk = walkPicture(bytes);
    if (!walk.stop.empty()) {
      ++passedOver["walk stopped at " + walk.stop];
      continue;
    }
    if (std::string why = coverage(walk.maps, frame); !why.empty()) {
      ++passedOver[why];
      continue;
    }
    const PixelMap &map = walk.maps[0];

    ++compared;
    interop::writeFile(scratch.path("corpus.pict"), bytes);
    interop::Run decoded =
        interop::run("gm convert pict:" + scratch.path("corpus.pict") + " -depth 16 ppm:-", scratch);
    interop::Image theirs, ours;
    std::string why, outcome;
    if (!decoded.ok()) outcome = "gm failed: " + decoded.err;
    else if (!interop::parsePnm(decoded.out, theirs, why)) outcome = "gm's output: " + why;
    else if (!interop::toImage(loaded, ours, why)) outcome = "the module's rows: " + why;
    else outcome = interop::difference(canvasCut(theirs, walk, ours), ours);
    std::ostringstream line;
    line << entry.name << " (" << loaded.info.width << "x" << loaded.info.height << "x"
         << loaded.info.bitsPerPixel << ", opcode 0x" << std::hex << map.opcode << std::dec
         << ", " << walk.maps.size() << (walk.maps.size() == 1 ? " map" : " bands")
         << "): " << outcome;
    if (outcome == "same") {
      ++same;
      EXPECT_EQ(EXCLUDED.count(entry.name), 0u) << entry.name << " no longer differs from gm";
    } else if (auto excluded = EXCLUDED.find(entry.name); excluded != EXCLUDED.end()) {
      std::cout << "[ excluded ] " << line.str() << "; " << excluded->second << "\n";
    } else {
      ADD_FAILURE() << line.str();
    }
  }
  std::cout << "[ corpus   ] " << compared << " pictures compared with gm, " << same
            << " the same; not compared:";
  for (const auto &[reason, count] : passedOver) std::cout << " " << reason << " " << count << ";";
  std::cout << "\n";
  EXPECT_GT(same, 0) << "no picture of the corpus was compared";
}

}  // namespace
