// The packed row reader: what the kernel sees as the read-ahead buffer is
// filled and refilled, byte counts and their resynchronisation, PackBits
// decoding with its cuts, the 24-bit interleave, and running out of bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "fake_kernel.h"
#include "picture_builder.h"
#include "format/picture_format.h"
#include "read/packed_rows.h"

namespace {

using build::Bytes;
using fake::kernel;
using fake::Op;

// Read calls as (count asked, bytes delivered).
std::vector<std::pair<int64_t, int64_t>> reads() {
  std::vector<std::pair<int64_t, int64_t>> out;
  for (const fake::Call &c : kernel().calls(Op::Read)) out.emplace_back(c.a, c.result);
  return out;
}

class PackedRows : public fake::KernelTest {
 protected:
  // A read-ahead buffer of `size` bytes over a file holding `bytes`.
  pict::ReadAheadBuffer &open(const Bytes &bytes, int32_t size) {
    kernel().putFile("rows", bytes);
    file_ = kernel().openForReading("rows");
    storage_.assign(static_cast<size_t>(size > 0 ? size : 0), 0);
    buffer_ = pict::ReadAheadBuffer{};
    buffer_.file = file_;
    buffer_.storage = storage_.data();
    return buffer_;
  }
  int32_t filePosition() { return kernelSeek(file_, 0, KERNEL_SEEK_CUR); }
  void TearDown() override {
    if (file_ >= 0) closeHostFile(file_);
    fake::KernelTest::TearDown();
  }

  int32_t file_ = -1;
  Bytes storage_;
  pict::ReadAheadBuffer buffer_;
};

Bytes counting(size_t n) {
  Bytes bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
  return bytes;
}

TEST_F(PackedRows, RefillAsksForThePreviousFilledAsSoonAsTheLastByteIsGiven) {
  Bytes data = counting(20);
  auto &buffer = open(data, 8);
  buffer.fill(8);
  EXPECT_EQ(reads(), (decltype(reads()){{8, 8}}));
  for (size_t i = 0; i < 7; ++i) ASSERT_EQ(buffer.nextByte(), data[i]);
  EXPECT_EQ(buffer.unconsumed(), 1);
  EXPECT_EQ(kernel().reads, 1) << "no refill before the last byte is given";
  ASSERT_EQ(buffer.nextByte(), data[7]);
  EXPECT_EQ(kernel().reads, 2) << "refill right after the last byte";
  EXPECT_EQ(buffer.unconsumed(), 8);
  for (size_t i = 8; i < 20; ++i) ASSERT_EQ(buffer.nextByte(), data[i]);
  // 8 + 8 + 4, then a read of 4 that delivers nothing.
  EXPECT_EQ(reads(), (decltype(reads()){{8, 8}, {8, 8}, {8, 4}, {4, 0}}));
  EXPECT_EQ(buffer.unconsumed(), 0);
  EXPECT_EQ(buffer.nextByte(), -1);
  EXPECT_EQ(buffer.nextByte(), -1);
  EXPECT_EQ(kernel().reads, 4) << "an empty buffer asks for nothing more";
  EXPECT_EQ(filePosition(), 20);
}

TEST_F(PackedRows, FillIsAFreshReadOfTheSizeAsked) {
  Bytes data = counting(30);
  auto &buffer = open(data, 16);
  buffer.fill(16);
  for (int i = 0; i < 5; ++i) buffer.nextByte();
  EXPECT_EQ(buffer.unconsumed(), 11);
  EXPECT_EQ(filePosition(), 16);
  kernelSeek(file_, -buffer.unconsumed(), KERNEL_SEEK_CUR);
  buffer.fill(16);
  EXPECT_EQ(buffer.nextByte(), data[5]);
  EXPECT_EQ(reads(), (decltype(reads()){{16, 16}, {16, 16}}));
}

TEST_F(PackedRows, BulkTakeSeesTheSameReadsAsSingleBytes) {
  std::mt19937 random(7);
  Bytes data = counting(700);
  for (int32_t size : {1, 2, 3, 7, 64, 255, 256, 699, 700, 701, 4096}) {
    for (int trial = 0; trial < 4; ++trial) {
      std::vector<uint32_t> chunks;
      for (uint32_t total = 0; total < 700;) {
        uint32_t n = std::min<uint32_t>(random() % 90, 700 - total);
        chunks.push_back(n);
        total += n;
      }
      kernel().reset();
      auto &single = open(data, size);
      single.fill(size);
      Bytes one;
      for (uint32_t n : chunks)
        for (uint32_t i = 0; i < n; ++i) one.push_back(static_cast<uint8_t>(single.nextByte()));
      auto singleReads = reads();
      closeHostFile(file_);

      kernel().reset();
      auto &bulk = open(data, size);
      bulk.fill(size);
      Bytes many;
      for (uint32_t n : chunks) {
        Bytes part(n);
        ASSERT_TRUE(bulk.take(part.data(), n));
        many.insert(many.end(), part.begin(), part.end());
      }
      EXPECT_EQ(many, data) << size;
      EXPECT_EQ(one, data) << size;
      EXPECT_EQ(reads(), singleReads) << size;
      EXPECT_FALSE(bulk.take(many.data(), 1));
      closeHostFile(file_);
      file_ = -1;
    }
  }
}

TEST_F(PackedRows, FailedOrEmptyReadsGiveNoBytes) {
  // A buffer of 0 bytes never has one to give.
  auto &empty = open(counting(10), 0);
  empty.fill(0);
  EXPECT_EQ(empty.nextByte(), -1);
  uint8_t byte;
  EXPECT_FALSE(empty.take(&byte, 1));
  EXPECT_TRUE(empty.take(&byte, 0));
  EXPECT_EQ(empty.unconsumed(), 0);
  EXPECT_EQ(reads(), (decltype(reads()){{0, 0}}));
  closeHostFile(file_);

  // A refill that fails: nothing of the old storage is handed out again,
  // and nothing is left to give back with a seek.
  kernel().reset();
  auto &failing = open(counting(10), 4);
  kernel().shortRead = {2, -1};
  failing.fill(4);
  for (int i = 0; i < 4; ++i) EXPECT_GE(failing.nextByte(), 0);
  EXPECT_EQ(failing.nextByte(), -1);
  EXPECT_EQ(failing.unconsumed(), 0);
  EXPECT_EQ(reads(), (decltype(reads()){{4, 4}, {4, -1}}));
  closeHostFile(file_);

  // A first fill that fails.
  kernel().reset();
  auto &dead = open(counting(10), 4);
  kernel().shortRead = {1, -1};
  dead.fill(4);
  EXPECT_EQ(dead.nextByte(), -1);
  EXPECT_EQ(dead.unconsumed(), 0);
}

TEST_F(PackedRows, PackedBufferHoldsTheLargestCountAndTheInterleavedRow) {
  struct Case {
    int32_t depth, width;
    int64_t size;
  };
  const Case cases[] = {
      {8, 10, 4000},    {8, 250, 4000},    {8, 2000, 4000},   {8, 2001, 4002},
      {1, 40000, 10000}, {24, 1333, 7998}, {24, 1334, 8004},  {32, 65535, 524280},
      {24, 0, 4000},    {32, INT32_MAX, 8 * int64_t{INT32_MAX}},
  };
  for (const Case &c : cases) {
    int64_t length = 0;
    ASSERT_TRUE(pict::rowLength(c.depth, c.width, length));
    int64_t size = pict::packedBufferSize(c.depth, c.width, length);
    EXPECT_EQ(size, c.size) << c.depth << "/" << c.width;
    EXPECT_GE(size, length > 250 ? 2 * length : 255);
    if (c.depth == 24) {
      EXPECT_GE(size, 3 * int64_t{c.width});
    }
  }
}

// A row's prefix and packed bytes, then a marker byte.
struct RowRead {
  int32_t byteCount;
  Bytes packed;
  int32_t next;  // the byte after the row
};

class RowReader : public PackedRows {
 protected:
  RowRead readRow(const Bytes &bytes, uint32_t rowLength, int32_t bufferSize = 4096) {
    auto &buffer = open(bytes, bufferSize);
    buffer.fill(bufferSize);
    packed_.assign(static_cast<size_t>(pict::packedBufferSize(8, 0, rowLength)), 0xCC);
    RowRead out;
    out.byteCount = pict::readPackedRow(buffer, rowLength, packed_.data());
    if (out.byteCount > 0) out.packed.assign(packed_.begin(), packed_.begin() + out.byteCount);
    out.next = buffer.nextByte();
    closeHostFile(file_);
    file_ = -1;
    return out;
  }
  Bytes packed_;
};

TEST_F(RowReader, CountsAreOneByteUpTo250AndTwoAbove) {
  struct Case {
    int depth, width;
    bool twoBytes;
  };
  const Case cases[] = {{8, 250, false}, {8, 251, true},  {1, 2000, false}, {1, 2001, true},
                        {4, 500, false}, {4, 501, true},  {24, 83, false},  {24, 84, true},
                        {32, 62, false}, {32, 63, true}};
  for (const Case &c : cases) {
    kernel().reset();
    auto length = static_cast<uint32_t>(build::rowLength(c.depth, c.width));
    Bytes row(length, 0x42);
    row[0] = 1;
    Bytes packed = build::pack(row);
    build::Picture p;
    p.row(c.twoBytes ? 251 : 250, packed).u8(0x99);
    RowRead out = readRow(p.bytes, length);
    EXPECT_EQ(out.byteCount, static_cast<int32_t>(packed.size())) << c.depth << "/" << c.width;
    EXPECT_EQ(out.packed, packed) << c.depth << "/" << c.width;
    EXPECT_EQ(out.next, 0x99) << c.depth << "/" << c.width;
  }
}

TEST_F(RowReader, OneByteCountsTakeAnyValue) {
  for (int count : {0, 1, 2, 255}) {
    kernel().reset();
    Bytes bytes{static_cast<uint8_t>(count)};
    Bytes packed = counting(static_cast<size_t>(count));
    bytes.insert(bytes.end(), packed.begin(), packed.end());
    bytes.push_back(0x77);
    RowRead out = readRow(bytes, 10);
    EXPECT_EQ(out.byteCount, count);
    EXPECT_EQ(out.packed, packed);
    EXPECT_EQ(out.next, 0x77) << "the next prefix is the very next byte";
  }
}

TEST_F(RowReader, TwoByteCountsResynchronise) {
  struct Case {
    const char *name;
    Bytes prefix;
    int32_t count;
  };
  // rowLength 300: counts from 2 to 600 are taken.
  const Case cases[] = {
      {"768, then 1, then 344", {0x03, 0x00, 0x01, 0x58}, 344},
      {"600 is taken", {0x02, 0x58}, 600},
      {"2 is taken", {0x00, 0x02}, 2},
      {"601 and 0x5900 slide", {0x02, 0x59, 0x00, 0x03}, 3},
      {"0 slides", {0x00, 0x00, 0x00, 0x05}, 5},
      {"1 slides", {0x00, 0x01, 0x2C}, 300},
      {"0xFFFF slides", {0xFF, 0xFF, 0x00, 0x09}, 9},
  };
  for (const Case &c : cases) {
    kernel().reset();
    Bytes bytes = c.prefix;
    Bytes packed = counting(static_cast<size_t>(c.count));
    bytes.insert(bytes.end(), packed.begin(), packed.end());
    bytes.push_back(0x66);
    RowRead out = readRow(bytes, 300);
    EXPECT_EQ(out.byteCount, c.count) << c.name;
    EXPECT_EQ(out.packed, packed) << c.name << ": packed bytes begin after the count";
    EXPECT_EQ(out.next, 0x66) << c.name;
  }
}

TEST_F(RowReader, CountsAbove4000AreRead) {
  // A 1-bit row 40000 pixels wide: rowLength 5000, counts up to 10000.
  Bytes packed = counting(9000);
  build::Picture p;
  p.row(5000, packed).u8(0x55);
  RowRead out = readRow(p.bytes, 5000, 1000);
  EXPECT_EQ(out.byteCount, 9000);
  EXPECT_EQ(out.packed, packed);
  EXPECT_EQ(out.next, 0x55);
}

TEST_F(RowReader, RunningOutOfBytesIsAFormatError) {
  struct Case {
    const char *name;
    Bytes bytes;
    uint32_t rowLength;
  };
  const Case cases[] = {
      {"no prefix", {}, 10},
      {"one-byte count, short data", {5, 1, 2, 3, 4}, 10},
      {"first of two count bytes only", {0x00}, 300},
      {"sliding to the end", {0x03, 0x00, 0x00, 0x00, 0x01}, 300},
      {"two-byte count, short data", {0x00, 0x04, 1, 2, 3}, 300},
  };
  for (const Case &c : cases) {
    for (int32_t size : {1, 3, 4096}) {
      kernel().reset();
      RowRead out = readRow(c.bytes, c.rowLength, size);
      EXPECT_EQ(out.byteCount, FLT_ERR_FORMAT) << c.name << ", buffer " << size;
      EXPECT_EQ(out.next, -1) << c.name;
    }
  }
  // Ending exactly with the row's last byte is no error.
  for (int32_t size : {1, 3, 6, 4096}) {
    kernel().reset();
    RowRead out = readRow({5, 1, 2, 3, 4, 5}, 10, size);
    EXPECT_EQ(out.byteCount, 5) << size;
  }
}

// unpackRow into a row with guard bytes on both sides.
Bytes unpack(const Bytes &packed, uint32_t rowLength, uint32_t byteCount = UINT32_MAX) {
  Bytes storage(rowLength + 8, 0xEE);
  Bytes input = packed;
  input.resize(packed.size() + 300, 0xDD);  // bytes past byteCount must not be used
  pict::unpackRow(input.data(), byteCount == UINT32_MAX ? static_cast<uint32_t>(packed.size()) : byteCount,
                  storage.data() + 4, rowLength);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(storage[i], 0xEE) << "written before the row";
    EXPECT_EQ(storage[rowLength + 4 + i], 0xEE) << "written past the row";
  }
  return Bytes(storage.begin() + 4, storage.begin() + 4 + rowLength);
}

Bytes repeat(size_t n, uint8_t v) { return Bytes(n, v); }
Bytes concat(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(UnpackRow, RunsLiteralsAndCuts) {
  struct Case {
    const char *name;
    Bytes packed;
    uint32_t rowLength;
    Bytes row;
  };
  Bytes literal128 = concat({127}, counting(128));
  const Case cases[] = {
      {"run 0x80 is 129 bytes", {0x80, 0x09}, 129, repeat(129, 9)},
      {"run 0x80 cut at the row's end", {0x80, 0x09}, 100, repeat(100, 9)},
      {"run 0xFF is 2 bytes", {0xFF, 0x01, 0x00, 0x02}, 3, {1, 1, 2}},
      {"literal of 1", {0x00, 0x05}, 1, {5}},
      {"literal of 128 ten bytes before the end", concat({0xFE, 0}, literal128), 13,
       concat({0, 0, 0}, Bytes(counting(10)))},
      {"bytes after the full row are ignored", {0x01, 4, 5, 0xFD, 7}, 2, {4, 5}},
      {"count 0: row of zeros", {}, 5, repeat(5, 0)},
      {"a flag alone", {0x02}, 4, repeat(4, 0)},
      {"a run flag without its value", {0x00, 3, 0x81}, 4, {3, 0, 0, 0}},
      {"a literal cut by the packed bytes", {0x05, 1, 2}, 6, {1, 2, 0, 0, 0, 0}},
      {"a run short of the row", {0xFE, 8}, 5, {8, 8, 8, 0, 0}},
      {"width 0", {0x00, 1}, 0, {}},
  };
  for (const Case &c : cases) EXPECT_EQ(unpack(c.packed, c.rowLength), c.row) << c.name;
}

TEST(UnpackRow, NeverReadsPastByteCount) {
  // The bytes after byteCount would fill the row; they must not be used.
  Bytes packed{0x00, 1, 0xF0, 2};
  EXPECT_EQ(unpack(packed, 6, 2), (Bytes{1, 0, 0, 0, 0, 0}));
  EXPECT_EQ(unpack(packed, 6, 3), (Bytes{1, 0, 0, 0, 0, 0}));
  EXPECT_EQ(unpack(packed, 6, 0), repeat(6, 0));
}

TEST(UnpackRow, UndoesAnyEncoder) {
  std::mt19937 random(3);
  for (uint32_t length : {1u, 2u, 3u, 127u, 128u, 129u, 130u, 250u, 251u, 1000u, 5000u}) {
    for (int trial = 0; trial < 5; ++trial) {
      Bytes row(length);
      uint8_t value = 0;
      for (auto &b : row) {
        if (random() % 4 == 0) value = static_cast<uint8_t>(random());
        b = trial % 2 ? static_cast<uint8_t>(random()) : value;
      }
      EXPECT_EQ(unpack(build::pack(row), length), row) << length;
    }
  }
}

TEST(InterleavePlanes, PlanesBecomeBlueGreenRed) {
  Bytes planes = concat(concat(repeat(4, 0x11), repeat(4, 0x22)), repeat(4, 0x33));
  Bytes out(12 + 2, 0xEE);
  pict::interleavePlanes(planes.data(), out.data(), 4);
  EXPECT_EQ(out, concat({0x33, 0x22, 0x11, 0x33, 0x22, 0x11, 0x33, 0x22, 0x11, 0x33, 0x22, 0x11},
                        {0xEE, 0xEE}));

  Bytes mixed{1, 2, 3, 4, 5, 6};  // width 2: red 1 2, green 3 4, blue 5 6
  Bytes triplets(6);
  pict::interleavePlanes(mixed.data(), triplets.data(), 2);
  EXPECT_EQ(triplets, (Bytes{5, 3, 1, 6, 4, 2}));

  Bytes untouched{0xEE};
  pict::interleavePlanes(mixed.data(), untouched.data(), 0);
  EXPECT_EQ(untouched[0], 0xEE);
}

}  // namespace
