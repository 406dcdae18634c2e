// The row encoder byte for byte: the worked examples, agreement with a
// plain step-by-step encoder on generated rows (the module's encoder takes
// shortcuts), decodability, and the 24-bit plane split.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "write/packbits.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes repeat(size_t count, uint8_t value) { return Bytes(count, value); }
Bytes ramp(size_t count) {
  Bytes row(count);
  for (size_t k = 0; k < count; ++k) row[k] = static_cast<uint8_t>(k);
  return row;
}
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes &part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

Bytes packed(const Bytes &row) {
  Bytes out(4 * row.size() + 8, 0xEE);  // slack to show overruns
  int32_t count = pict::packRow(row.data(), static_cast<int32_t>(row.size()), out.data());
  EXPECT_GE(count, 0);
  for (size_t k = static_cast<size_t>(count); k < out.size(); ++k)
    if (out[k] != 0xEE) {
      ADD_FAILURE() << "byte " << k << " written behind the returned count";
      break;
    }
  out.resize(static_cast<size_t>(count));
  return out;
}

// The encoding rules taken one step at a time, with a literal buffer.
Bytes referencePack(const Bytes &r) {
  const size_t n = r.size();
  Bytes out(n <= 250 ? 1 : 2);
  uint8_t literal[128];
  unsigned p = 0;
  auto flush = [&] {
    out.push_back(static_cast<uint8_t>(p - 1));
    out.insert(out.end(), literal, literal + p);
    p = 0;
  };
  size_t i = 0;
  while (i < n) {
    size_t e = 0;
    while (i + e < n - 1 && e < 126 && r[i + e + 1] == r[i + e]) ++e;
    if (e >= 2) {
      if (p > 0) flush();
      out.push_back(static_cast<uint8_t>(256 - e));
      out.push_back(r[i]);
      i += e + 1;
    } else {
      if (p == 127) flush();
      literal[p++] = r[i++];
    }
  }
  if (p > 0) flush();
  size_t count = out.size() - (n <= 250 ? 1 : 2);
  if (n <= 250) {
    out[0] = static_cast<uint8_t>(count);
  } else {
    out[0] = static_cast<uint8_t>(count >> 8);
    out[1] = static_cast<uint8_t>(count);
  }
  return out;
}

// Any PackBits decoder; checks that the count matches the packets.
Bytes unpack(const Bytes &written, size_t rowLength) {
  size_t at = rowLength <= 250 ? 1 : 2;
  size_t count = rowLength <= 250 ? written[0] : (size_t{written[0]} << 8) | written[1];
  EXPECT_EQ(count + at, written.size());
  Bytes row;
  while (at < written.size()) {
    uint8_t header = written[at++];
    if (header < 0x80) {
      row.insert(row.end(), written.begin() + static_cast<long>(at),
                 written.begin() + static_cast<long>(at + header + 1u));
      at += header + 1u;
    } else {
      EXPECT_NE(header, 0x80);
      row.insert(row.end(), 257u - header, written[at++]);
    }
  }
  return row;
}

std::string hex(const Bytes &bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  for (uint8_t b : bytes) {
    if (!text.empty()) text += ' ';
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

TEST(PackRow, WorkedExamples) {
  struct Example {
    const char *name;
    Bytes row;
    Bytes written;
  };
  Bytes upTo254 = ramp(254);  // both literal packets, their headers in place
  upTo254.insert(upTo254.begin() + 127, 0x7E);
  Bytes alternating(10), fiveFiveAA(300);
  for (size_t k = 0; k < alternating.size(); ++k) alternating[k] = k % 2 ? 0x42 : 0x41;
  for (size_t k = 0; k < fiveFiveAA.size(); ++k) fiveFiveAA[k] = k % 2 ? 0xAA : 0x55;
  const Example examples[] = {
      {"run then literal", {0x41, 0x41, 0x41, 0x42}, {0x04, 0xFE, 0x41, 0x00, 0x42}},
      {"two pairs", {0x41, 0x41, 0x42, 0x42}, {0x05, 0x03, 0x41, 0x41, 0x42, 0x42}},
      {"run of four", {0x41, 0x41, 0x41, 0x41, 0x42}, {0x04, 0xFD, 0x41, 0x00, 0x42}},
      {"run inside", {0x41, 0x42, 0x42, 0x42, 0x41}, {0x06, 0x00, 0x41, 0xFE, 0x42, 0x00, 0x41}},
      {"pair before run", {0x41, 0x41, 0x42, 0x42, 0x42}, {0x05, 0x01, 0x41, 0x41, 0xFE, 0x42}},
      {"one byte", {0x5A}, {0x02, 0x00, 0x5A}},
      {"two equal", {0x5A, 0x5A}, {0x03, 0x01, 0x5A, 0x5A}},
      {"three equal", {0x5A, 0x5A, 0x5A}, {0x02, 0xFE, 0x5A}},
      {"41 42 five times", alternating, cat({{0x0B, 0x09}, alternating})},
      {"127 equal", repeat(127, 0x41), {0x02, 0x82, 0x41}},
      {"128 equal", repeat(128, 0x41), {0x04, 0x82, 0x41, 0x00, 0x41}},
      {"129 equal", repeat(129, 0x41), {0x05, 0x82, 0x41, 0x01, 0x41, 0x41}},
      {"00 to 81", ramp(130), cat({{0x84, 0x7E}, ramp(127), {0x02, 0x7F, 0x80, 0x81}})},
      {"251 equal", repeat(251, 0x07), {0x00, 0x04, 0x82, 0x07, 0x85, 0x07}},
      {"00 to FD", ramp(254), cat({{0x01, 0x00, 0x7E}, upTo254})},
      {"300 zeros", repeat(300, 0x00), {0x00, 0x06, 0x82, 0x00, 0x82, 0x00, 0xD3, 0x00}},
      {"55 AA 150 times", fiveFiveAA,
       cat({{0x01, 0x2F, 0x7E}, Bytes(fiveFiveAA.begin(), fiveFiveAA.begin() + 127), {0x7E},
            Bytes(fiveFiveAA.begin() + 127, fiveFiveAA.begin() + 254), {0x2D},
            Bytes(fiveFiveAA.begin() + 254, fiveFiveAA.end())})},
  };
  for (const Example &example : examples) {
    EXPECT_EQ(hex(packed(example.row)), hex(example.written)) << example.name;
  }
  // The last example's count is 0x012F = 303 packet bytes.
  EXPECT_EQ(packed(fiveFiveAA).size(), 2u + 303u);
  EXPECT_EQ(packed(ramp(254)).size(), 258u);
}

TEST(PackRow, CountWidthFollowsRowLength) {
  // By the row's length, not by the packed size: 250 bytes get one byte
  // whether they pack to 4 bytes or to 252, 251 bytes get two.
  EXPECT_EQ(hex(packed(repeat(250, 9))), "04 82 09 86 09");
  EXPECT_EQ(packed(ramp(250))[0], 252);
  EXPECT_EQ(hex(packed(repeat(251, 9))), "00 04 82 09 85 09");
}

// Rows that put every shortcut of the encoder on its edges: runs of every
// length around the 127 cap and the word size, pairs, near-triples, runs at
// the very end of the row, and literal stretches around 127.
TEST(PackRow, AgreesWithTheStepRulesOnGeneratedRows) {
  std::mt19937 random(12345);
  int checked = 0;
  for (int round = 0; round < 4000; ++round) {
    size_t length = 1 + random() % (round < 2000 ? 40 : 700);
    Bytes row;
    int alphabet = 1 + static_cast<int>(random() % 4);  // few values: many runs
    while (row.size() < length) {
      uint8_t value = static_cast<uint8_t>(random() % alphabet);
      size_t stretch;
      switch (random() % 4) {
        case 0: stretch = 1 + random() % 3; break;
        case 1: stretch = 1 + random() % 20; break;
        case 2: stretch = 120 + random() % 20; break;
        default: stretch = 250 + random() % 10; break;
      }
      if (random() % 3 == 0) {
        for (size_t k = 0; k < stretch; ++k) row.push_back(static_cast<uint8_t>(random()));
      } else {
        row.insert(row.end(), stretch, value);
      }
    }
    row.resize(length);
    Bytes got = packed(row);
    ASSERT_EQ(hex(got), hex(referencePack(row))) << "row " << hex(row);
    ASSERT_EQ(unpack(got, row.size()), row);
    ++checked;
  }
  EXPECT_EQ(checked, 4000);
}

TEST(PackRow, NeverExceedsTheSizeBound) {
  // No equal neighbours: n + ceil(n / 127) packet bytes, never a 128-byte literal.
  for (size_t n : {1u, 126u, 127u, 128u, 254u, 255u, 1000u, 32767u}) {
    Bytes row(n);
    for (size_t k = 0; k < n; ++k) row[k] = static_cast<uint8_t>(k % 2 ? 0xFF : (k / 2) % 255);
    Bytes got = packed(row);
    size_t countWidth = n <= 250 ? 1 : 2;
    EXPECT_EQ(got.size(), countWidth + n + (n + 126) / 127) << n;
    EXPECT_EQ(unpack(got, n), row) << n;
  }
}

TEST(SplitPlanes, BlueGreenRedTripletsBecomeRedGreenBluePlanes) {
  const Bytes fetched = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
  Bytes planes(6, 0xEE);
  pict::splitPlanes(fetched.data(), 2, planes.data());
  EXPECT_EQ(hex(planes), "03 06 02 05 01 04");

  // Widths around the four pixels the split takes at a time.
  for (int32_t width = 1; width <= 13; ++width) {
    Bytes triplets(3 * static_cast<size_t>(width)), expected(triplets.size());
    for (int32_t k = 0; k < width; ++k) {
      for (int32_t c = 0; c < 3; ++c) triplets[3 * k + c] = static_cast<uint8_t>(16 * c + k);
      expected[k] = static_cast<uint8_t>(32 + k);             // red
      expected[width + k] = static_cast<uint8_t>(16 + k);     // green
      expected[2 * width + k] = static_cast<uint8_t>(k);      // blue
    }
    Bytes out(triplets.size());
    pict::splitPlanes(triplets.data(), width, out.data());
    EXPECT_EQ(hex(out), hex(expected)) << width;
  }
}

}  // namespace
