// The opcode scanner: the dispatch table against the opcode treatments
// written out independently below, every range's first and last value run
// through the scanner, the pixel-map stops, and short or hostile streams.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "fake_kernel.h"
#include "picture_builder.h"
#include "read/opcode_scanner.h"

namespace {

using build::Bytes;
using fake::kernel;
using pict::Treatment;
using T = pict::Treatment;

// What each opcode value must get, one row per kind of data, as the opcode
// table of the format lists them.
struct Row {
  Treatment treatment;
  // The byte count for Skip. For SkipCounted it is the size of the fixed read whose last byte is a
  // count of further bytes to pass. Zero in the other rows.
  uint16_t amount;
  // Inclusive at both ends, so a single value is written as a pair of equal numbers.
  std::vector<std::pair<uint16_t, uint16_t>> ranges;
};

// Built once on the first call and kept for the whole run, which is why expectedRow can hand out
// references into it.
const std::vector<Row> &expectedRows() {
  static const std::vector<Row> rows = {
      {T::Skip, 0,
       {{0x0000, 0x0000}, {0x001C, 0x001C}, {0x001E, 0x001E}, {0x0038, 0x003F},
        {0x0048, 0x004F}, {0x0058, 0x005F}, {0x0078, 0x007F}, {0x0088, 0x008F},
        {0x00B0, 0x00CF}, {0x8000, 0x80FF}}},
      {T::Skip, 1, {{0x0004, 0x0004}, {0x0011, 0x0011}}},
      {T::Skip, 2,
       {{0x0003, 0x0003}, {0x0005, 0x0005}, {0x0008, 0x0008}, {0x000D, 0x000D},
        {0x0015, 0x0016}, {0x0023, 0x0023}, {0x00A0, 0x00A0}, {0x0100, 0x01FF},
        {0x02FF, 0x0BFE}}},
      {T::Skip, 4,
       {{0x0006, 0x0007}, {0x000B, 0x000C}, {0x000E, 0x000F}, {0x0021, 0x0021},
        {0x0068, 0x006F}, {0x0200, 0x0200}}},
      {T::Skip, 6,
       {{0x001A, 0x001B}, {0x001D, 0x001D}, {0x001F, 0x001F}, {0x0022, 0x0022}}},
      {T::Skip, 8,
       {{0x0002, 0x0002}, {0x0009, 0x000A}, {0x0010, 0x0010}, {0x0020, 0x0020},
        {0x002E, 0x002E}, {0x0030, 0x0037}, {0x0040, 0x0047}, {0x0050, 0x0057}}},
      {T::Skip, 10, {{0x002D, 0x002D}}},
      {T::Skip, 12, {{0x0060, 0x0067}}},
      {T::Skip, 22, {{0x0BFF, 0x0BFF}}},
      {T::Skip, 24, {{0x0C00, 0x7EFF}}},
      {T::Skip, 254, {{0x7F00, 0x7FFF}}},
      {T::SkipRegion, 0,
       {{0x0001, 0x0001}, {0x0024, 0x0027}, {0x002F, 0x002F}, {0x0080, 0x0087},
        {0x0092, 0x0097}, {0x009C, 0x009F}}},
      {T::SkipLength16, 0, {{0x00A2, 0x00AF}}},
      {T::SkipLongComment, 0, {{0x00A1, 0x00A1}}},
      {T::SkipCounted, 5, {{0x0028, 0x0028}, {0x002C, 0x002C}}},
      {T::SkipCounted, 2, {{0x0029, 0x002A}}},
      {T::SkipCounted, 3, {{0x002B, 0x002B}}},
      {T::SkipLength32, 0, {{0x00D0, 0x00FE}, {0x8100, 0x81FF}, {0xFFFF, 0xFFFF}}},
      {T::PixMap, 0, {{0x0090, 0x0091}, {0x0098, 0x0099}}},
      {T::DirectPixMap, 0, {{0x009A, 0x009A}}},
      {T::EndOfPicture, 0, {{0x00FF, 0x00FF}}},
      {T::QuickTime, 0, {{0x8200, 0x8201}}},
      {T::Refuse, 0,
       {{0x0012, 0x0014}, {0x0017, 0x0019}, {0x0070, 0x0077}, {0x009B, 0x009B},
        {0x0201, 0x02FE}, {0x8202, 0xFFFE}}},
  };
  return rows;
}

// Linear search in which the first matching range wins. That is only unambiguous because the table
// test below checks that the ranges cover each value exactly once.
const Row &expectedRow(uint32_t opcode) {
  for (const Row &row : expectedRows())
    for (auto [first, last] : row.ranges)
      if (opcode >= first && opcode <= last) return row;
  // Records a failure but goes on, so the caller still needs a valid reference; the first row
  // serves as a placeholder.
  ADD_FAILURE() << "no expected row for " << opcode;
  return expectedRows().front();
}

TEST(OpcodeTable, CoversEveryValueExactlyOnceAsTheOpcodeTableSays) {
  // One counter per 16-bit value. A gap shows up as 0 and an overlap as 2 or more, in the
  // scanner's table and in the expected rows separately.
  std::vector<int> inTable(65536, 0), inRows(65536, 0);
  for (size_t i = 0; i < pict::OPCODE_TABLE_SIZE; ++i) {
    const pict::OpcodeRange &range = pict::OPCODE_TABLE[i];
    // A reversed range would add nothing to the counters below, so it is reported here by its
    // index instead of surfacing later as a gap.
    ASSERT_LE(range.first, range.last) << "range " << i;
    // The counter is wider than the 16-bit bounds on purpose: for a range ending at 0xFFFF, a
    // uint16_t would wrap to 0 and the loop would never finish.
    for (uint32_t v = range.first; v <= range.last; ++v) ++inTable[v];
  }
  for (const Row &row : expectedRows())
    for (auto [first, last] : row.ranges)
      for (uint32_t v = first; v <= last; ++v) ++inRows[v];

  // ASSERT leaves the test at the first bad value, which keeps a single shifted range from
  // printing thousands of failures.
  for (uint32_t v = 0; v < 65536; ++v) {
    ASSERT_EQ(inTable[v], 1) << std::hex << "opcode 0x" << v;
    ASSERT_EQ(inRows[v], 1) << std::hex << "expected rows, opcode 0x" << v;
    // The counters only prove that the table is complete; this checks that the lookup also lands
    // on the range holding v, including at the borders between ranges.
    const pict::OpcodeRange &found = pict::findOpcode(static_cast<uint16_t>(v));
    ASSERT_TRUE(v >= found.first && v <= found.last) << std::hex << "opcode 0x" << v;
    const Row &row = expectedRow(v);
    ASSERT_EQ(found.treatment, row.treatment) << std::hex << "opcode 0x" << v;
    ASSERT_EQ(found.amount, row.amount) << std::hex << "opcode 0x" << v;
  }
}

// What one scan returned and how it moved through the file, taken from the fake kernel's call log.
struct Scan {
  int32_t result = 0;
  int32_t position = 0;
  // The depths are unsigned 16-bit fields, so -100 can't come from a file. Finding it after a scan
  // means the scanner did not write the output.
  int32_t depthA = -100, depthB = -100;
  std::vector<int64_t> reads;  // sizes asked
  std::vector<int64_t> seeks;  // offsets
  bool allSeeksRelative = true;
};

class OpcodeScanner : public fake::KernelTest {
 protected:
  // Runs scanOpcodes on the bytes from `start`.
  Scan scan(const Bytes &bytes, int32_t start = 0) {
    kernel().putFile("p.pict", bytes);
    int32_t file = kernel().openForReading("p.pict");
    kernelSeek(file, start, KERNEL_SEEK_SET);
    // Drops the open and the positioning seek, so that the log holds only calls made by
    // scanOpcodes.
    kernel().log.clear();
    Scan s;
    s.result = pict::scanOpcodes(file, s.depthA, s.depthB);
    for (const fake::Call &call : kernel().log) {
      if (call.op == fake::Op::Read) s.reads.push_back(call.a);
      if (call.op == fake::Op::Seek) {
        s.seeks.push_back(call.a);
        if (call.b != KERNEL_SEEK_CUR) s.allSeeksRelative = false;
      }
    }
    // Asks for the position with a zero seek. It comes after the log has been copied, otherwise
    // this call would turn up in the recorded seeks.
    s.position = kernelSeek(file, 0, KERNEL_SEEK_CUR);
    closeHostFile(file);
    return s;
  }
};

// Filler that stops the scan with FLT_ERR_FORMAT (0xEEEE is refused) if the
// scanner reads it as an opcode word.
Bytes filler(size_t count) { return Bytes(count, 0xEE); }

// Builds a small stream for each border value and predicts the result, the final position and the
// exact sequence of read sizes and seek offsets. A non-zero start shows that scanning begins at
// the current file position.
TEST_F(OpcodeScanner, FirstAndLastValueOfEveryRange) {
  constexpr int32_t start = 4;
  std::vector<uint16_t> values;
  for (size_t i = 0; i < pict::OPCODE_TABLE_SIZE; ++i) {
    values.push_back(pict::OPCODE_TABLE[i].first);
    if (pict::OPCODE_TABLE[i].last != pict::OPCODE_TABLE[i].first)
      values.push_back(pict::OPCODE_TABLE[i].last);
  }
  for (uint16_t opcode : values) {
    const Row &row = expectedRow(opcode);
    build::Picture p;
    p.zeros(start).op(opcode);
    // What follows the opcode word; the scan ends at a 0x00FF after it.
    int32_t result = FLT_END_OF_PICTURE;
    // The first read is always the two-byte opcode word.
    std::vector<int64_t> reads{2}, seeks;
    int32_t depthA = -100, depthB = -100;
    int32_t dataSize = 0;
    switch (row.treatment) {
      case T::Skip:
        // If the skip is too short, the next word comes from the filler and is refused; if it is
        // too long, the scan misses the 0x00FF and runs through the zeros to the end of the file.
        p.raw(filler(row.amount));
        dataSize = row.amount;
        // An amount of 0 must cause no seek call at all, not a seek by 0.
        if (row.amount) seeks = {row.amount};
        break;
      case T::SkipRegion:
        // The region length counts its own two bytes: of 10, two are read and 8 are left to seek
        // over.
        p.u16(10).raw(filler(8));
        dataSize = 10, reads.push_back(2), seeks = {8};
        break;
      case T::SkipLength16:
        // Unlike a region, this length leaves out its own word: 2 bytes read plus 10 passed make
        // 12.
        p.u16(10).raw(filler(10));
        dataSize = 12, reads.push_back(2), seeks = {10};
        break;
      case T::SkipLongComment:
        // The first word is passed by a seek of 2 without being read, then the length is read and
        // its 5 bytes passed: 2 + 2 + 5 = 9.
        p.u16(0x0064).u16(5).raw(filler(5));
        dataSize = 9, reads.push_back(2), seeks = {2, 5};
        break;
      case T::SkipCounted:
        // The fixed bytes and the count arrive in one read. For an amount of 5 that is 4 filler
        // bytes and the count 3, then a seek of 3, 8 bytes in total.
        p.raw(filler(row.amount - 1u)).u8(3).raw(filler(3));
        dataSize = row.amount + 3, reads.push_back(row.amount), seeks = {3};
        break;
      case T::SkipLength32:
        p.u32(4).raw(filler(4));
        dataSize = 8, reads.push_back(4), seeks = {4};
        break;
      case T::PixMap: {
        build::PixMap map = build::palettePixMap(4, 2, 8, {});
        map.opcode = opcode;
        // Takes back the opcode word written above, because pixMap writes its own.
        p.bytes.resize(p.size() - 2);
        p.pixMap(map);
        // A seek of 28 reaches pixelSize, then three words are read: 28 + 6 = 34. The depths are
        // pixelSize and cmpCount here.
        result = FLT_OK, depthA = 8, depthB = 1, dataSize = 34;
        reads.insert(reads.end(), {2, 2, 2}), seeks = {28};
        break;
      }
      case T::DirectPixMap:
        p.bytes.resize(p.size() - 2);
        p.pixMap(build::directPixMap(4, 2));
        // Six bytes further in than the other pixel maps: the seek of 34 passes pixelSize too, and
        // the two words read are cmpCount and cmpSize. 34 + 4 = 38.
        result = FLT_OK, depthA = 3, depthB = 8, dataSize = 38;
        reads.insert(reads.end(), {2, 2}), seeks = {34};
        break;
      case T::EndOfPicture:
        break;
      case T::QuickTime:
        // The scan stops straight after the opcode word, so dataSize stays 0 although a length and
        // data follow.
        result = FLT_ERR_COMPRESSION;
        p.u32(4).raw(filler(4));
        break;
      case T::Refuse:
        result = FLT_ERR_FORMAT;
        p.u32(0);
        break;
    }
    int32_t position = start + 2 + dataSize;
    // Only skipped opcodes let the scan go on to a second word. 0x00FF is left out because it ends
    // the scan by itself.
    if (result == FLT_END_OF_PICTURE && opcode != 0x00FF) {
      p.op(0x00FF);
      reads.push_back(2);
      position += 2;
    }
    // Readable bytes behind the expected stop, so that a scan which fails to stop there moves on
    // and shows a wrong position instead of meeting the end of the file.
    p.zeros(8);

    Scan s = scan(p.bytes, start);
    std::string name = "opcode " + std::to_string(opcode);
    EXPECT_EQ(s.result, result) << name;
    EXPECT_EQ(s.position, position) << name;
    EXPECT_EQ(s.reads, reads) << name;
    EXPECT_EQ(s.seeks, seeks) << name;
    EXPECT_TRUE(s.allSeeksRelative) << name;
    EXPECT_EQ(s.depthA, depthA) << name;
    EXPECT_EQ(s.depthB, depthB) << name;
  }
}

// A version-2 head: DefHilite, Clip, then the pixel map at 552.
Bytes headThen(const build::PixMap &map) {
  build::Picture p;
  p.preamble().v2({0, 0, 2, 4}).defHilite().clip({0, 0, 2, 4}).pixMap(map);
  return p.bytes;
}

TEST_F(OpcodeScanner, PixelMapStopsLeaveTheFileAtPlaneBytes) {
  build::PixMap palette = build::palettePixMap(4, 2, 8, {{0, 0, 0, {}}, {0xFFFF, 0xFFFF, 0xFFFF, {}}});
  Scan s = scan(headThen(palette), 552);
  EXPECT_EQ(s.result, FLT_OK);
  EXPECT_EQ(s.depthA, 8);
  EXPECT_EQ(s.depthB, 1);
  // From 552 the scan passes DefHilite (2 bytes) and Clip (12) to the opcode word at 566; 566 + 2
  // + 34 = 602.
  EXPECT_EQ(s.position, 602);

  s = scan(headThen(build::directPixMap(4, 2)), 552);
  EXPECT_EQ(s.result, FLT_OK);
  EXPECT_EQ(s.depthA, 3);
  EXPECT_EQ(s.depthB, 8);
  // 566 + 2 + 38 = 606, four bytes later than for the palette map.
  EXPECT_EQ(s.position, 606);

  // cmpSize 5: a 16-bit direct pixel map.
  build::PixMap direct16 = build::directPixMap(4, 2);
  direct16.cmpSize = 5;
  direct16.pixelSize = 16;
  s = scan(headThen(direct16), 552);
  EXPECT_EQ(s.depthA, 3);
  EXPECT_EQ(s.depthB, 5);

  // The depths are unsigned 16-bit fields.
  build::PixMap odd = palette;
  // Read as signed words, these two would come out as -1 and -32768.
  odd.pixelSize = 0xFFFF;
  odd.cmpCount = 0x8000;
  s = scan(headThen(odd), 552);
  EXPECT_EQ(s.depthA, 65535);
  EXPECT_EQ(s.depthB, 32768);
}

TEST_F(OpcodeScanner, BitmapRecordUnderPackBitsRectIsTakenAsAPixelMap) {
  // A 1-bit BitMap: rowBytes without the high bit, bounds, srcRect, dstRect,
  // mode (28 bytes), then the first rows, whose bytes become the depths.
  build::Picture p;
  // rowBytes, three rectangles and the mode take 2 + 24 + 2 = 28 bytes, exactly what the scanner
  // seeks over before it reads pixelSize.
  p.op(0x0098).u16(4).rect({0, 0, 2, 32}).rect({0, 0, 2, 32}).rect({0, 0, 2, 32}).u16(0);
  p.raw({0x02, 0xFD, 0x00, 0x03}).raw({0x02, 0xFD, 0xFF}).end();
  Scan s = scan(p.bytes);
  EXPECT_EQ(s.result, FLT_OK);
  EXPECT_EQ(s.depthA, 0x02FD);
  EXPECT_EQ(s.depthB, 0x0003);
  // Opcode 2, seek 28 and three words of 2. The third word, again 0x02FD, is read but does not
  // reach the depths.
  EXPECT_EQ(s.position, 36);
}

struct StreamCase {
  const char *name;
  Bytes bytes;
  int32_t result;
  // Absolute offset after the scan. It can lie beyond the last byte, since a seek past the end
  // succeeds and only the next read fails.
  int32_t position;
};

TEST_F(OpcodeScanner, StreamsAndWhereTheyStop) {
  // For region length 0 the scanner reads the length at 2, seeks back by 2, takes the same zeros
  // as a NOP and finds 0x00FF at 4, ending at 6. In the cut streams the last read takes what is
  // left, so the position equals the stream size.
  const StreamCase cases[] = {
      {"end of picture first", {0x00, 0xFF, 0x00, 0x98}, FLT_END_OF_PICTURE, 2},
      // LongComment of 5 bytes: the next word is read at the odd offset 11.
      {"long comment to an odd offset",
       {0x00, 0xA1, 0x00, 0x64, 0x00, 0x05, 1, 2, 3, 4, 5, 0x00, 0xFF}, FLT_END_OF_PICTURE, 13},
      // A pad byte there is read as the first byte of the next word: 0x0000,
      // then 0xFF00, which is refused.
      {"pad byte after an odd comment",
       {0x00, 0xA1, 0x00, 0x64, 0x00, 0x05, 1, 2, 3, 4, 5, 0x00, 0x00, 0xFF, 0x00},
       FLT_ERR_FORMAT, 15},
      {"TextSize count byte 5 passes 10 bytes",
       {0x00, 0x28, 0xEE, 0xEE, 0xEE, 0xEE, 0x05, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0x00, 0xFF},
       FLT_END_OF_PICTURE, 14},
      {"count byte 0 passes only the bytes read",
       {0x00, 0x2B, 0xEE, 0xEE, 0x00, 0x00, 0xFF}, FLT_END_OF_PICTURE, 7},
      {"count byte 255", [] {
         build::Picture p;
         // The count is an unsigned byte: 2 + 2 + 255 + 2 = 261. Taken as signed, 0xFF would step
         // back by one.
         p.op(0x0029).u8(0xEE).u8(0xFF).raw(filler(255)).end();
         return p.bytes;
       }(), FLT_END_OF_PICTURE, 261},
      {"region length 0 steps back onto its own length word",
       {0x00, 0x01, 0x00, 0x00, 0x00, 0xFF}, FLT_END_OF_PICTURE, 6},
      // Length 1: back by one byte, to 0x01FF (skip 2), then 0x00FF at 7.
      {"region length 1 steps back one byte",
       {0x00, 0x01, 0x00, 0x01, 0xFF, 0xEE, 0xEE, 0x00, 0xFF}, FLT_END_OF_PICTURE, 9},
      {"32-bit length 0x7FFFFFF0 passes the end of the file",
       {0x00, 0xD0, 0x7F, 0xFF, 0xFF, 0xF0, 0x00, 0xFF}, FLT_ERR_FORMAT, 0x7FFFFFF6},
      {"32-bit length 0x80000000 is refused",
       {0x00, 0xD0, 0x80, 0x00, 0x00, 0x00, 0x00, 0xFF}, FLT_ERR_FORMAT, 6},
      {"32-bit length 0xFFFFFFFF is refused",
       {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0xFF}, FLT_ERR_FORMAT, 6},
      {"QuickTime length is not read",
       {0x82, 0x00, 0x00, 0x00, 0x00, 0x04}, FLT_ERR_COMPRESSION, 2},
      {"a run of NOPs to the end of the file", {0, 0, 0, 0, 0, 0, 0, 0}, FLT_ERR_FORMAT, 8},
      {"NOPs then half a word", {0, 0, 0, 0, 0}, FLT_ERR_FORMAT, 5},
      {"empty stream", {}, FLT_ERR_FORMAT, 0},
      {"skip beyond the end", {0x0C, 0x00, 1, 2, 3}, FLT_ERR_FORMAT, 26},
      {"length word cut", {0x00, 0x01, 0x00}, FLT_ERR_FORMAT, 3},
      {"long comment length cut", {0x00, 0xA1, 0x00, 0x64, 0x00}, FLT_ERR_FORMAT, 5},
      {"count bytes cut", {0x00, 0x2C, 0x00, 0x0A, 0x00, 0x01}, FLT_ERR_FORMAT, 6},
      {"32-bit length cut", {0x81, 0x00, 0x00, 0x00, 0x01}, FLT_ERR_FORMAT, 5},
  };
  for (const StreamCase &c : cases) {
    Scan s = scan(c.bytes);
    EXPECT_EQ(s.result, c.result) << c.name;
    EXPECT_EQ(s.position, c.position) << c.name;
    // None of these streams reaches a pixel map, so both outputs must keep their starting value.
    EXPECT_EQ(s.depthA, -100) << c.name;
    EXPECT_EQ(s.depthB, -100) << c.name;
    // Data is passed by seeking, so a length taken from the stream must never turn up as a read
    // size. Only opcode words, length fields and the fixed bytes of counted opcodes are read.
    for (int64_t size : s.reads)
      EXPECT_TRUE(size == 2 || size == 3 || size == 4 || size == 5) << c.name;
  }
}

TEST_F(OpcodeScanner, VersionOnePictureIsReadInBytePairs) {
  struct Case {
    const char *name;
    Bytes stream;  // from offset 524
    int32_t result;
    int32_t position;
  };
  const Case cases[] = {
      // Single-byte opcodes NOP, end of picture: one pair, 0x00FF.
      {"NOP, end", {0x00, 0xFF}, FLT_END_OF_PICTURE, 526},
      // ShortComment 0x0082, end: the first pair is 0xA000, refused.
      {"ShortComment, end", {0xA0, 0x00, 0x82, 0xFF}, FLT_ERR_FORMAT, 526},
  };
  for (const Case &c : cases) {
    build::Picture p;
    p.preamble().v1({0, 0, 2, 4}).raw(c.stream);
    Scan s = scan(p.bytes, 524);
    EXPECT_EQ(s.result, c.result) << c.name;
    EXPECT_EQ(s.position, c.position) << c.name;
  }
}

TEST_F(OpcodeScanner, DepthsUntouchedWhenThePixelMapIsCut) {
  Bytes whole = headThen(build::palettePixMap(4, 2, 8, {}));
  // Cut inside pixelSize, inside cmpCount, inside cmpSize (the pixel map's
  // word is at 566, its pixelSize at 596).
  for (size_t end : {597u, 599u, 601u}) {
    Bytes cut(whole.begin(), whole.begin() + static_cast<long>(end));
    Scan s = scan(cut, 552);
    EXPECT_EQ(s.result, FLT_ERR_FORMAT) << end;
    EXPECT_EQ(s.position, static_cast<int32_t>(end)) << end;
    EXPECT_EQ(s.depthA, -100) << end;
    EXPECT_EQ(s.depthB, -100) << end;
  }
  Bytes direct = headThen(build::directPixMap(4, 2));
  // In the direct map cmpCount is at 602 and cmpSize at 604, so 605 bytes leave half of cmpSize.
  Bytes cut(direct.begin(), direct.begin() + 605);  // inside cmpSize
  Scan s = scan(cut, 552);
  EXPECT_EQ(s.result, FLT_ERR_FORMAT);
  EXPECT_EQ(s.depthA, -100);
}

TEST_F(OpcodeScanner, ScansAgainFromWhereItStopped) {
  // Two bands: a second call from the first band's planeBytes (after its
  // rows) finds the second.
  build::Picture p;
  p.pixMap(build::palettePixMap(4, 1, 8, {})).pixMap(build::directPixMap(4, 1)).end();
  // Opens the file directly because the scan helper closes it after one call, and here both calls
  // must share one file position.
  kernel().putFile("p.pict", p.bytes);
  int32_t file = kernel().openForReading("p.pict");
  int32_t a = 0, b = 0;
  // An ASSERT, since the relative seek below makes sense only from the place where a successful
  // first scan stops.
  ASSERT_EQ(pict::scanOpcodes(file, a, b), FLT_OK);
  EXPECT_EQ(a, 8);
  // planeBytes, pmTable, pmReserved, colour table header, srcRect, dstRect, mode.
  kernelSeek(file, 4 + 4 + 4 + 8 + 8 + 8 + 2, KERNEL_SEEK_CUR);
  EXPECT_EQ(pict::scanOpcodes(file, a, b), FLT_OK);
  // The value changes from pixelSize 8 to cmpCount 3, which shows that the second call reached the
  // direct map.
  EXPECT_EQ(a, 3);
  closeHostFile(file);
}

}  // namespace
