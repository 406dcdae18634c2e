// The opcode walk: header, port state, commands, pixel maps, QuickTime.
#include "host/render/parser.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "format/opcode_table.h"
#include "format/picture_format.h"
#include "host/render/quicktime_draw.h"
#include "host/render/text_draw.h"

namespace host::render {

uint64_t DisplayList::bytes() const {
  uint64_t total = states.size() * sizeof(PortState) + commands.size() * sizeof(Command);
  for (const PixelMap &map : maps) total += sizeof map + map.palette.size() * 3 + map.rowStarts.size() * 4;
  for (const Tile &tile : tiles) total += sizeof tile + tile.pixels.size() * 3;
  total += texts.size() * sizeof(TextRun) + profile.size();
  for (const QuickTimePicture &q : quickTimes) total += sizeof q + q.rgba.size() + q.mask.size();
  return total;
}

namespace {

// The picture comment that embeds an ICC profile (ColorSync's cmComment).
constexpr uint32_t COLOR_SYNC_COMMENT = 224;

// Two 16.16 resolutions as pixels per inch; unknown unless both are positive.
Density fixedDensity(uint32_t hRes, uint32_t vRes) {
  const double x = static_cast<int32_t>(hRes) / 65536.0, y = static_cast<int32_t>(vRes) / 65536.0;
  return x > 0 && y > 0 ? Density{x, y} : Density{};
}

std::string hex(uint32_t v, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", digits, v);
  return text;
}

// The eight colours of the classic QuickDraw constants, as a colour port
// shows them.
Rgb classicColour(uint32_t value) {
  switch (value) {
    case 30: return {255, 255, 255};   // whiteColor
    case 69: return {251, 243, 5};     // yellowColor
    case 137: return {242, 8, 132};    // magentaColor
    case 205: return {221, 9, 7};      // redColor
    case 273: return {2, 171, 234};    // cyanColor
    case 341: return {31, 183, 20};    // greenColor
    case 409: return {0, 0, 211};      // blueColor
    default: return {0, 0, 0};         // blackColor (33) and anything else
  }
}

Rgb rgb(Cursor &in) {
  Rgb c;
  c.r = static_cast<uint8_t>(in.u16() >> 8);
  c.g = static_cast<uint8_t>(in.u16() >> 8);
  c.b = static_cast<uint8_t>(in.u16() >> 8);
  return c;
}

Pattern pattern(Cursor &in) {
  Pattern p;
  for (uint8_t &b : p.bits) b = static_cast<uint8_t>(in.u8());
  return p;
}

Rect offset(Rect r, int32_t dx, int32_t dy) { return {r.top - dy, r.left - dx, r.bottom - dy, r.right - dx}; }

class Parser {
 public:
  Parser(const uint8_t *data, size_t size, size_t headerAt, uint64_t maxMemory, DisplayList &list, ParseError &error)
      : in_(data, size), base_(headerAt), maxMemory_(maxMemory), list_(list), error_(error) {}

  bool run() {
    if (!header()) return false;
    list_.states.push_back(state_);
    while (true) {
      if (list_.version == 2 && ((in_.at() - base_) & 1) != 0) in_.skip(1);
      if (endEarly_) break;
      if (in_.at() >= in_.size()) {
        // Every opcode whole, but no end of picture: drawn as it stands.
        list_.notes.push_back("picture has no end-of-picture opcode");
        break;
      }
      const size_t at = in_.at();
      const auto op = static_cast<uint16_t>(list_.version == 1 ? in_.u8() : in_.u16());
      if (in_.isShort()) return cut("file ends inside an opcode word at offset " + offsetText(at));
      // Version-1 pictures from later applications hold version-2 opcodes
      // too (fontName, glyphState): read by their version-2 lengths.
      if (list_.version == 1 && !pict::inVersion1(op)) ++versionTwoInOne_[op];
      const pict::OpcodeRange &range = pict::findOpcode(op);
      if (range.length == pict::DataLength::End) break;
      if (!opcode(op, range)) return false;
      if (in_.isShort())
        return cut(std::string("file ends inside ") + (range.kind == pict::OpcodeKind::Reserved ? "reserved opcode "
                   + hex(op, 4) : range.name) + " at offset " + offsetText(at));
      if (list_.bytes() > maxMemory_) {
        error_.kind = ParseError::Kind::TooLarge;
        error_.message = "its drawing commands need more than --max-memory (" +
                         std::to_string(maxMemory_ >> 20) + " MiB)";
        list_.cut = true;
        return false;
      }
    }
    finishNotes();
    return true;
  }

 private:
  static std::string offsetText(size_t at) { return std::to_string(at); }

  bool damaged(const std::string &message) {
    error_.kind = ParseError::Kind::Damaged;
    error_.message = message;
    list_.cut = true;
    finishNotes();
    return false;
  }
  bool cut(const std::string &message) {
    error_.cut = true;
    return damaged(message);
  }

  bool header() {
    in_.seek(base_ + 2);
    const Rect frame = in_.rect();
    const uint32_t marker = in_.u16();
    if (in_.isShort()) return cut("file ends inside the picture header");
    list_.space = frame;
    if (marker == 0x1101) {
      list_.version = 1;
    } else if (marker == 0x0011 && in_.u16() == 0x02FF) {
      list_.version = 2;
      if (in_.u16() == 0x0C00) {
        const size_t headerOp = in_.at();
        const int32_t kind = in_.s16();
        in_.skip(2);  // reserved
        const uint32_t hRes = in_.u32(), vRes = in_.u32();
        const Rect source = in_.rect();
        if (in_.isShort()) return cut("file ends inside the picture header");
        // The extended header's source rectangle, at its own resolution,
        // is the picture's coordinate system.
        if (kind == -2 && !source.empty()) list_.space = source;
        if (kind == -2) list_.density = fixedDensity(hRes, vRes);
        in_.seek(headerOp + 24);
      } else {
        in_.seek(in_.at() - 2);
      }
    } else {
      return damaged("not a version-1 or version-2 picture header");
    }
    if (list_.space.empty())
      return damaged("picture frame is empty: top " + std::to_string(list_.space.top) + ", left " +
                     std::to_string(list_.space.left) + ", bottom " + std::to_string(list_.space.bottom) +
                     ", right " + std::to_string(list_.space.right));
    return true;
  }

  // The state of the next command, shared with the previous one when it
  // has not changed.
  uint32_t stateIndex() {
    if (changed_) {
      list_.states.push_back(state_);
      changed_ = false;
    }
    return static_cast<uint32_t>(list_.states.size() - 1);
  }
  PortState &change() {
    changed_ = true;
    return state_;
  }

  void add(Command command) {
    afterJpeg_ = false;  // what follows the image is the picture's own drawing
    command.state = stateIndex();
    command.hilite = hilite_;
    hilite_ = false;
    // Frames and lines reach the pen's size beyond their points.
    const int32_t pw = std::max(state_.penWidth, 0), ph = std::max(state_.penHeight, 0);
    command.bounds.right += pw;
    command.bounds.bottom += ph;
    list_.commands.push_back(command);
  }

  Rect localRect(const Rect &r) const { return offset(r, originX_, originY_); }

  void line(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    Command c;
    c.shape = Shape::Line;
    c.verb = Verb::Frame;
    c.rect = Rect{y0 - originY_, x0 - originX_, y1 - originY_, x1 - originX_};
    c.bounds = Rect{std::min(c.rect.top, c.rect.bottom), std::min(c.rect.left, c.rect.right),
                    std::max(c.rect.top, c.rect.bottom), std::max(c.rect.left, c.rect.right)};
    penX_ = x1;
    penY_ = y1;
    lastText_ = SIZE_MAX;
    add(c);
  }

  static Verb verbOf(uint16_t op) { return static_cast<Verb>(op & 7); }

  void shape(Shape s, uint16_t op, const Rect &r) {
    Command c;
    c.shape = s;
    c.verb = verbOf(op);
    c.rect = localRect(r);
    c.bounds = c.rect;
    c.ovalWidth = ovalWidth_;
    c.ovalHeight = ovalHeight_;
    c.startAngle = startAngle_;
    c.arcAngle = arcAngle_;
    add(c);
  }

  // A polygon or region record: its size word and bounding box; the cursor
  // ends after it.
  bool record(uint16_t op, size_t &at, Rect &box, uint32_t least) {
    at = in_.at();
    const uint32_t size = in_.u16();
    box = in_.rect();
    if (in_.isShort()) return true;
    if (size < least)
      return damaged(std::string(pict::findOpcode(op).name) + " at offset " + offsetText(at - 2) + " has a size of " +
                     std::to_string(size) + ", less than its own " + std::to_string(least) + " bytes");
    in_.seek(at);
    in_.skip(size);
    return true;
  }

  bool opcode(uint16_t op, const pict::OpcodeRange &range) {
    switch (range.kind) {
      case pict::OpcodeKind::State: ++list_.census.state; break;
      case pict::OpcodeKind::Drawing: ++list_.census.drawing; break;
      case pict::OpcodeKind::PixelMap: ++list_.census.pixelMaps; break;
      case pict::OpcodeKind::Text: ++list_.census.text; break;
      case pict::OpcodeKind::Comment: ++list_.census.comments; break;
      case pict::OpcodeKind::Reserved: ++list_.census.reserved; break;
    }
    if (op >= 0x30 && op <= 0x8F && (op & 7) <= 4) return drawing(op);
    switch (op) {
      case 0x0001: {  // Clip
        size_t at;
        Rect box;
        if (!record(op, at, box, 10)) return false;
        PortState &s = change();
        s.clipAt = at;
        s.clipDx = originX_;
        s.clipDy = originY_;
        s.clipRect = localRect(box);
        return true;
      }
      case 0x0002: change().backPattern = pattern(in_); return true;
      case 0x0007: {
        const int32_t v = in_.s16(), h = in_.s16();
        change().penHeight = v;
        state_.penWidth = h;
        return true;
      }
      case 0x0008: change().penMode = in_.u16(); return true;
      case 0x0009: change().penPattern = pattern(in_); return true;
      case 0x000A: change().fillPattern = pattern(in_); return true;
      case 0x000B:
        ovalHeight_ = in_.s16();
        ovalWidth_ = in_.s16();
        return true;
      case 0x000C: {
        const int32_t dh = in_.s16(), dv = in_.s16();
        originX_ += dh;
        originY_ += dv;
        return true;
      }
      case 0x000E: change().fore = classicColour(in_.u32()); return true;
      case 0x000F: change().back = classicColour(in_.u32()); return true;
      case 0x0012: return pixelPattern(change().backPattern);
      case 0x0013: return pixelPattern(change().penPattern);
      case 0x0014: return pixelPattern(change().fillPattern);
      case 0x001A: change().fore = rgb(in_); return true;
      case 0x001B: change().back = rgb(in_); return true;
      case 0x001C: hilite_ = true; return true;
      case 0x001D: change().hilite = rgb(in_); return true;
      case 0x001E: change().hilite = Rgb{0, 0, 0}; return true;
      case 0x001F: change().opColor = rgb(in_); return true;
      case 0x0020: {
        const int32_t y0 = in_.s16(), x0 = in_.s16(), y1 = in_.s16(), x1 = in_.s16();
        line(x0, y0, x1, y1);
        return true;
      }
      case 0x0021: {
        penAfterText();
        const int32_t y1 = in_.s16(), x1 = in_.s16();
        line(penX_, penY_, x1, y1);
        return true;
      }
      case 0x0022: {
        const int32_t y0 = in_.s16(), x0 = in_.s16();
        const auto dh = static_cast<int8_t>(in_.u8()), dv = static_cast<int8_t>(in_.u8());
        line(x0, y0, x0 + dh, y0 + dv);
        return true;
      }
      case 0x0023: {
        penAfterText();
        const auto dh = static_cast<int8_t>(in_.u8()), dv = static_cast<int8_t>(in_.u8());
        line(penX_, penY_, penX_ + dh, penY_ + dv);
        return true;
      }
      default: break;
    }
    if (textOpcode(op)) return true;
    if (range.kind == pict::OpcodeKind::PixelMap) return image(op, range);
    if (range.kind == pict::OpcodeKind::Text) ++textLeftOut_;
    if (range.kind == pict::OpcodeKind::Reserved) ++reservedSkipped_[op];
    return skip(op, range);
  }

  // The text opcodes and the text state (fontName, TxFont, TxFace, TxSize,
  // TxMode, SpExtra, ChExtra, TxRatio) and the rotation comments. False
  // when `op` is none of them.
  bool textOpcode(uint16_t op) {
    switch (op) {
      case 0x0003:
        text_.font = static_cast<int16_t>(in_.s16());
        lookUpFontName();
        return true;
      case 0x0004: text_.face = static_cast<uint8_t>(in_.u8()); return true;
      case 0x0005: text_.mode = static_cast<uint16_t>(in_.u16()); return true;
      case 0x0006: text_.spExtra = static_cast<int32_t>(in_.u32()); return true;
      case 0x000D: text_.size = static_cast<int16_t>(in_.s16()); return true;
      case 0x0010:
        text_.numerV = static_cast<int16_t>(in_.s16());
        text_.numerH = static_cast<int16_t>(in_.s16());
        text_.denomV = static_cast<int16_t>(in_.s16());
        text_.denomH = static_cast<int16_t>(in_.s16());
        return true;
      case 0x0016: text_.chExtra = int32_t{static_cast<int16_t>(in_.s16())} * 16; return true;  // 4.12 to 16.16
      case 0x002C: {
        const uint32_t size = in_.u16();
        const size_t end = in_.at() + size;
        const auto number = static_cast<int16_t>(in_.s16());
        const uint32_t length = in_.u8();
        std::string name;
        for (uint32_t i = 0; i < length && in_.at() < end && !in_.isShort(); ++i) name.push_back(static_cast<char>(in_.u8()));
        if (in_.isShort()) return true;
        fontNames_[number] = name;
        if (number == text_.font) text_.fontName = name;
        in_.seek(end);
        return true;
      }
      case 0x0028: {
        const int32_t v = in_.s16(), h = in_.s16();
        textX_ = h;
        textY_ = v;
        return textRun(op);
      }
      case 0x0029: textX_ += static_cast<int32_t>(in_.u8()); return textRun(op);
      case 0x002A: textY_ += static_cast<int32_t>(in_.u8()); return textRun(op);
      case 0x002B:
        textX_ += static_cast<int32_t>(in_.u8());
        textY_ += static_cast<int32_t>(in_.u8());
        return textRun(op);
      case 0x00A1: {
        const size_t at = in_.at();
        const uint32_t kind = in_.u16(), length = in_.u16();
        if (in_.isShort()) return true;
        const size_t end = in_.at() + length;
        if (kind == 200 && length >= 4) {  // RotateBegin: flip, angle
          in_.s16();
          rotateAngle_ = in_.s16();
          rotating_ = true;
        } else if (kind == 201) {  // RotateEnd
          rotating_ = centred_ = false;
        } else if (kind == 202 && length >= 8) {  // RotateCenter: the pivot from the pen, Fixed v then h
          centreY_ = static_cast<int32_t>(in_.u32()) / 65536.0;
          centreX_ = static_cast<int32_t>(in_.u32()) / 65536.0;
          centred_ = true;
        } else if (kind == COLOR_SYNC_COMMENT && length >= 4) {
          profilePiece(in_.u32(), length - 4);
        }
        in_.seek(at);
        in_.skip(4);
        in_.skip(end - in_.at());
        return true;
      }
      default: return false;
    }
  }

  // ColorSync's embedded profile: a first piece, pieces that continue it,
  // and an end; the first profile ended whole is the picture's. Its bytes
  // are the file's, so the file's size bounds them.
  void profilePiece(uint32_t selector, uint32_t length) {
    constexpr uint32_t BEGIN = 0, CONTINUE = 1, END = 2;
    if (!list_.profile.empty()) return;
    if (selector == BEGIN) {
      profileParts_.clear();
      profileOpen_ = true;
    }
    if ((selector == BEGIN || selector == CONTINUE) && profileOpen_) {
      if (length > in_.left()) {
        profileOpen_ = false;
        return;
      }
      const uint8_t *data = in_.data() + in_.at();
      profileParts_.insert(profileParts_.end(), data, data + length);
    } else if (selector == END && profileOpen_) {
      // A pad byte after the last piece is not the profile's: its size says where it ends.
      const size_t declared = profileParts_.size() < 4 ? 0
                              : size_t{profileParts_[0]} << 24 | size_t{profileParts_[1]} << 16 |
                                    size_t{profileParts_[2]} << 8 | profileParts_[3];
      if (declared != 0 && declared < profileParts_.size()) profileParts_.resize(declared);
      list_.profile.swap(profileParts_);
      profileOpen_ = false;
    }
  }

  void lookUpFontName() {
    const auto found = fontNames_.find(text_.font);
    text_.fontName = found == fontNames_.end() ? std::string() : found->second;
  }

  bool textRun(uint16_t op) {
    const uint32_t count = in_.u8();
    TextRun run = text_;
    run.at = in_.at();
    run.count = count;
    in_.skip(count);
    if (in_.isShort()) return true;
    if (afterJpeg_ && textX_ - originX_ >= quickTimeBox_.left && textX_ - originX_ < quickTimeBox_.right &&
        textY_ - originY_ >= quickTimeBox_.top && textY_ - originY_ < quickTimeBox_.bottom) {
      // The text some writers put over a QuickTime image for readers
      // without QuickTime ("QuickTime and a ... decompressor are needed").
      ++fallbackTexts_;
      return true;
    }
    run.x = textX_ - originX_;
    run.y = textY_ - originY_;
    if (rotating_) {
      run.angle = rotateAngle_;
      run.pivotX = run.x + (centred_ ? centreX_ : 0);
      run.pivotY = run.y + (centred_ ? centreY_ : 0);
    }
    const int32_t reach = textWidthBound(run), high = textHeightBound(run);
    Command c;
    c.shape = Shape::Text;
    c.verb = Verb::Paint;
    c.index = static_cast<uint32_t>(list_.texts.size());
    if (run.angle != 0) {
      const int32_t cx = static_cast<int32_t>(run.pivotX), cy = static_cast<int32_t>(run.pivotY);
      const int32_t r = reach + high +
                        static_cast<int32_t>(std::min(std::abs(run.pivotX - run.x) + std::abs(run.pivotY - run.y), 1e6)) + 1;
      c.bounds = c.rect = Rect{cy - r, cx - r, cy + r, cx + r};
    } else {
      c.bounds = c.rect = Rect{run.y - high, run.x - high, run.y + high, run.x + reach + high};
    }
    list_.texts.push_back(std::move(run));
    (void)op;
    add(c);
    // The picture's pen moves past the text; measured when a line starts there.
    lastText_ = list_.texts.size() - 1;
    penX_ = textX_;
    penY_ = textY_;
    return true;
  }

  // The pen after the last text: its location plus the text's advance.
  void penAfterText() {
    if (lastText_ == SIZE_MAX) return;
    const TextRun &run = list_.texts[lastText_];
    lastText_ = SIZE_MAX;
    penX_ = textX_ + static_cast<int32_t>(std::lround(measure_.advance(in_.data(), in_.size(), run)));
  }

  // Passes over an opcode's data by the table's length.
  bool skip(uint16_t op, const pict::OpcodeRange &range) {
    switch (range.length) {
      case pict::DataLength::Fixed:
      case pict::DataLength::TwiceHighByte: in_.skip(pict::fixedDataSize(range, op)); return true;
      case pict::DataLength::Region: {
        size_t at;
        Rect box;
        return record(op, at, box, 2);
      }
      case pict::DataLength::Length16: in_.skip(in_.u16()); return true;
      case pict::DataLength::Length32: {
        const uint32_t length = in_.u32();
        in_.skip(length);
        return true;
      }
      case pict::DataLength::LongComment:
        in_.skip(2);
        in_.skip(in_.u16());
        return true;
      case pict::DataLength::Text: {
        in_.skip(range.size - 1u);
        in_.skip(in_.u8());
        return true;
      }
      default: return damaged("cannot pass over opcode " + hex(op, 4));
    }
  }

  bool drawing(uint16_t op) {
    const uint16_t family = op & 0xF8;
    const bool same = (op & 0x08) != 0;
    switch (family) {
      case 0x30: case 0x38:
        if (!same) lastRect_ = in_.rect();
        shape(Shape::Rect, op, lastRect_);
        return true;
      case 0x40: case 0x48:
        if (!same) lastRect_ = in_.rect();
        shape(Shape::RoundRect, op, lastRect_);
        return true;
      case 0x50: case 0x58:
        if (!same) lastRect_ = in_.rect();
        shape(Shape::Oval, op, lastRect_);
        return true;
      case 0x60: case 0x68:
        if (!same) lastRect_ = in_.rect();
        startAngle_ = in_.s16();
        arcAngle_ = in_.s16();
        shape(Shape::Arc, op, lastRect_);
        return true;
      case 0x70: case 0x78:
      case 0x80: case 0x88: {
        const bool polygon = family == 0x70 || family == 0x78;
        size_t &last = polygon ? lastPolygon_ : lastRegion_;
        Rect &lastBox = polygon ? lastPolygonBox_ : lastRegionBox_;
        if (!same) {
          if (!record(op, last, lastBox, 10)) return false;
          if (in_.isShort()) return true;
        }
        if (last == 0) return true;  // "same" with nothing before: QuickDraw draws nothing
        Command c;
        c.shape = polygon ? Shape::Polygon : Shape::Region;
        c.verb = verbOf(op);
        c.dataAt = last;
        c.dx = originX_;
        c.dy = originY_;
        c.rect = localRect(lastBox);
        c.bounds = c.rect;
        add(c);
        return true;
      }
      default: return true;
    }
  }

  bool pixelPattern(Pattern &into) {
    const uint32_t kind = in_.u16();
    Pattern fallback = pattern(in_);
    into = fallback;
    if (kind == 2) {
      // A dithered pattern: drawn in its RGB colour.
      Tile tile;
      tile.width = tile.height = 1;
      tile.pixels.push_back(rgb(in_));
      list_.tiles.push_back(tile);
      into.tile = static_cast<int32_t>(list_.tiles.size() - 1);
      return true;
    }
    if (kind != 1) return kind == 0 || damaged("pixel pattern of type " + std::to_string(kind));
    // A pixel map without baseAddr, its colour table and its rows.
    PixelMap map;
    map.opcode = 0x98;
    map.pixmap = true;
    map.rowBytes = in_.u16() & 0x3FFF;
    map.bounds = in_.rect();
    in_.u16();
    map.packType = in_.u16();
    in_.skip(12);
    in_.u16();
    map.pixelSize = in_.u16();
    map.cmpCount = in_.u16();
    map.cmpSize = in_.u16();
    in_.skip(12);
    in_.skip(4);
    in_.u16();
    const uint32_t entries = in_.u16() + 1u;
    map.palette.assign(256, Rgb{});
    for (uint32_t i = 0; i < entries && !in_.isShort(); ++i) {
      const uint32_t value = in_.u16();
      const Rgb c = rgb(in_);
      if (value < 256) map.palette[value] = c;
    }
    if (in_.isShort()) return true;
    const int32_t w = map.bounds.width(), h = map.bounds.height();
    if (w <= 0 || h <= 0 || w > 64 || h > 64 || (map.pixelSize != 1 && map.pixelSize != 2 && map.pixelSize != 4 &&
                                                 map.pixelSize != 8))
      return damaged("pixel pattern of " + std::to_string(w) + " x " + std::to_string(h) + " pixels of " +
                     std::to_string(map.pixelSize) + " bits");
    map.rowsAt = in_.at();
    // PixData: rows under 8 bytes unpacked, others packed behind counts.
    map.storage = map.rowBytes < 8 ? RowStorage::Unpacked
                  : map.rowBytes > 250 ? RowStorage::Packed2 : RowStorage::Packed1;
    size_t end = map.rowsAt;
    for (int32_t y = 0; y < h; ++y) {
      if (map.storage == RowStorage::Unpacked) {
        end += map.rowBytes;
        continue;
      }
      map.rowStarts.push_back(static_cast<uint32_t>(end - map.rowsAt));
      Cursor c(in_.data(), in_.size(), end);
      const uint32_t count = map.storage == RowStorage::Packed2 ? c.u16() : c.u8();
      end = c.at() + count;
    }
    if (end > in_.size()) {
      in_.skip(end - in_.at());
      return true;
    }
    Tile tile;
    tile.width = w;
    tile.height = h;
    tile.pixels.resize(static_cast<size_t>(w) * static_cast<size_t>(h));
    std::vector<uint8_t> scratch;
    for (int32_t y = 0; y < h; ++y)
      decodeRow(in_.data(), in_.size(), map, y, state_.fore, state_.back, scratch,
                tile.pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(w));
    list_.tiles.push_back(std::move(tile));
    into.tile = static_cast<int32_t>(list_.tiles.size() - 1);
    in_.seek(end);
    return true;
  }

  bool image(uint16_t op, const pict::OpcodeRange &range) {
    if (op == 0x8200 || op == 0x8201) {
      const size_t at = in_.at() - 2;
      const uint32_t length = in_.u32();
      if (length > in_.left()) return cut("file ends inside " + std::string(range.name) + " at offset " + offsetText(at));
      const size_t end = in_.at() + length;
      QuickTimePicture image;
      std::string why;
      const uint64_t held = list_.bytes();
      if (decodeQuickTimePicture(op, in_.data() + at + 2, end - (at + 2), maxMemory_ > held ? maxMemory_ - held : 0,
                                 image, why)) {
        Command c;
        c.shape = Shape::QuickTime;
        c.index = static_cast<uint32_t>(list_.quickTimes.size());
        const double ox = originX_, oy = originY_;
        image.left -= ox;
        image.right -= ox;
        image.top -= oy;
        image.bottom -= oy;
        c.rect = c.bounds = Rect{static_cast<int32_t>(std::floor(image.top)), static_cast<int32_t>(std::floor(image.left)),
                                 static_cast<int32_t>(std::ceil(image.bottom)), static_cast<int32_t>(std::ceil(image.right))};
        c.dx = originX_;
        c.dy = originY_;
        list_.quickTimes.push_back(std::move(image));
        add(c);
        quickTimeBox_ = c.rect;
        ++list_.census.quickTime;
        afterJpeg_ = true;
      } else if (image.refusal == QuickTimePicture::Refusal::Damaged) {
        error_.kind = ParseError::Kind::DamagedImage;
        error_.message = why;
        list_.cut = true;
        finishNotes();
        return false;
      } else if (image.refusal == QuickTimePicture::Refusal::OverLimit) {
        error_.kind = ParseError::Kind::TooLarge;
        error_.message = why;
        list_.cut = true;
        finishNotes();
        return false;
      } else {
        // What follows for readers without QuickTime is drawn instead.
        ++quickTimeLeftOut_[why];
      }
      in_.seek(end);
      return true;
    }
    const size_t at = in_.at() - (list_.version == 1 ? 1 : 2);
    PixelMap map;
    std::string why;
    if (!readPixelMap(in_, op, list_.version, base_, map, why)) {
      if (afterJpeg_) {
        // The stand-in some writers put after a QuickTime image for readers
        // without QuickTime: the image is the picture.
        list_.notes.push_back("the pixel map after the QuickTime image (a stand-in for readers without QuickTime) "
                              "is skipped: " + why);
        endEarly_ = true;
        in_.seek(in_.size());
        return true;
      }
      const std::string message = std::string(range.name) + " at offset " + offsetText(at) + ": " + why;
      return why.rfind("file ends inside", 0) == 0 ? cut(message) : damaged(message);
    }
    if (!list_.density.known()) list_.density = fixedDensity(map.hRes, map.vRes);
    if (afterJpeg_ && map.landed) {
      // The stand-in some writers put after a QuickTime image, for readers
      // without QuickTime: the image is the picture.
      afterJpeg_ = false;
      ++standIns_;
      return true;
    }
    if (!map.landed) {
      if (afterJpeg_) {
        list_.notes.push_back("the pixel map after the QuickTime image (a stand-in for readers without QuickTime) "
                              "is skipped: its rows do not decode");
        in_.seek(in_.size());
        endEarly_ = true;
        return true;
      }
      list_.notes.push_back(std::string(range.name) + " at offset " + offsetText(at) +
                            ": its rows end where no opcode begins, read as QuickDraw would");
    } else if (map.convention != nullptr) {
      conventions_[map.convention] += 1;
    }
    Command c;
    c.shape = Shape::PixelMap;
    c.index = static_cast<uint32_t>(list_.maps.size());
    map.dst = localRect(map.dst);
    c.rect = c.bounds = map.dst;
    // A mask region is given in the destination's coordinates.
    c.dx = originX_;
    c.dy = originY_;
    list_.maps.push_back(std::move(map));
    add(c);
    return true;
  }

  void finishNotes() {
    if (standIns_ > 0)
      list_.notes.push_back(std::string(standIns_ > 1 ? "the pixel maps" : "the pixel map") +
                            " after each QuickTime image (a stand-in for readers without QuickTime) skipped");
    if (fallbackTexts_ > 0)
      list_.notes.push_back("the text after the QuickTime image (for readers without QuickTime) skipped (" +
                            std::to_string(fallbackTexts_) + (fallbackTexts_ > 1 ? " runs)" : " run)"));
    if (textLeftOut_ > 0)
      list_.notes.push_back("text left out (" + std::to_string(textLeftOut_) +
                            " text opcodes): this build draws no text");
    for (const auto &[why, count] : quickTimeLeftOut_)
      list_.notes.push_back(why + (count > 1 ? " (" + std::to_string(count) + " images)" : std::string()) +
                            "; the picture's own fallback drawn");
    for (const auto &[name, count] : conventions_)
      list_.notes.push_back("pixel map rows read by another writers' convention: " + name);
    if (!versionTwoInOne_.empty()) {
      std::string names;
      for (const auto &[op, count] : versionTwoInOne_)
        names += (names.empty() ? "" : ", ") + std::string(pict::findOpcode(op).name) + " " + hex(op, 2);
      list_.notes.push_back("version-1 picture holds opcodes of version 2, read by their version-2 lengths: " + names);
    }
    if (!reservedSkipped_.empty()) {
      std::string names;
      for (const auto &[op, count] : reservedSkipped_)
        names += (names.empty() ? "" : ", ") + hex(op, list_.version == 1 ? 2 : 4);
      list_.notes.push_back("reserved opcodes skipped by their documented lengths: " + names);
    }
  }

  Cursor in_;
  size_t base_;
  uint64_t maxMemory_;
  DisplayList &list_;
  ParseError &error_;
  PortState state_;
  bool changed_ = false, hilite_ = false, afterJpeg_ = false, endEarly_ = false;
  int32_t originX_ = 0, originY_ = 0, penX_ = 0, penY_ = 0;
  int32_t ovalWidth_ = 0, ovalHeight_ = 0, startAngle_ = 0, arcAngle_ = 0;
  Rect lastRect_;
  size_t lastPolygon_ = 0, lastRegion_ = 0;
  Rect lastPolygonBox_, lastRegionBox_;
  uint64_t textLeftOut_ = 0, standIns_ = 0, fallbackTexts_ = 0;
  TextRun text_;  // the text state; its pen is the text location
  int32_t textX_ = 0, textY_ = 0;
  size_t lastText_ = SIZE_MAX;  // the text the pen moved past, until measured
  std::map<int16_t, std::string> fontNames_;
  TextMeasure measure_;
  bool rotating_ = false, centred_ = false;
  Rect quickTimeBox_;  // where the last QuickTime image lies
  double rotateAngle_ = 0, centreX_ = 0, centreY_ = 0;
  std::vector<uint8_t> profileParts_;  // an embedded profile being gathered
  bool profileOpen_ = false;
  std::map<std::string, uint64_t> quickTimeLeftOut_, conventions_;
  std::map<uint16_t, uint64_t> reservedSkipped_, versionTwoInOne_;
};

}  // namespace

bool parsePicture(const uint8_t *data, size_t size, size_t headerAt, uint64_t maxMemory, DisplayList &list,
                  ParseError &error) {
  list = DisplayList{};
  error = ParseError{};
  Parser parser(data, size, headerAt, maxMemory, list, error);
  return parser.run();
}

}  // namespace host::render
