// The PackBits encoder of the written rows, and the plane split of 24-bit
// rows. Its output is fixed byte for byte: a run starts wherever three equal
// bytes start, and holds at most 127; literals are cut into packets of 127.
//
// Pending literals are always a contiguous stretch of the row, so they are
// copied straight from it. The search for the next three equal bytes and
// the length of a run look at sixteen bytes at a time with SSE2, and eight
// where the machine is little-endian; the byte loops that follow give the
// same answers.
#include "packbits.h"

#include <bit>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "../format/big_endian.h"
#include "../format/picture_format.h"

namespace pict {

namespace {

constexpr int32_t MAX_RUN = 127;
constexpr int32_t MAX_LITERAL = 127;
constexpr bool WORDS = std::endian::native == std::endian::little;
constexpr uint64_t LOW7 = 0x7F7F7F7F7F7F7F7Full;
constexpr uint64_t ONES = 0x0101010101010101ull;

inline uint64_t load64(const uint8_t *at) {
  uint64_t value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

// 0x80 in every byte of x that is 0, and 0 in every other byte. Exact: the
// additions never carry from one byte into the next.
inline uint64_t zeroBytes(uint64_t x) { return ~(((x & LOW7) + LOW7) | x | LOW7); }

// The first k >= from with row[k] == row[k + 1] == row[k + 2], or n when
// no three equal bytes start at or after from.
int32_t findRunStart(const uint8_t *row, int32_t from, int32_t n) {
  int32_t k = from;
  // Rows with short runs mostly have the next run right here.
  if (k + 2 < n && row[k] == row[k + 1] && row[k + 1] == row[k + 2]) return k;
#if defined(__SSE2__)
  // Sixteen starts at a time: row[k] to row[k + 17].
  for (; k + 18 <= n; k += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + k));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + k + 1));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + k + 2));
    const unsigned starts =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, b), _mm_cmpeq_epi8(b, c))));
    if (starts != 0) return k + std::countr_zero(starts);
  }
#endif
  if constexpr (WORDS) {
    // One word covers row[k] to row[k + 8]: starts k to k + 6.
    for (; k + 9 <= n; k += 7) {
      uint64_t equalNext = zeroBytes(load64(row + k) ^ load64(row + k + 1));
      uint64_t starts = equalNext & (equalNext >> 8);
      if (starts != 0) return k + std::countr_zero(starts) / 8;
    }
  }
  for (; k + 2 < n; ++k)
    if (row[k] == row[k + 1] && row[k + 1] == row[k + 2]) return k;
  return n;
}

// Equal bytes from row[k] on, at most MAX_RUN and never past the row.
int32_t runLength(const uint8_t *row, int32_t k, int32_t n) {
  const int32_t limit = n - k < MAX_RUN ? n - k : MAX_RUN;
  int32_t length = 1;
#if defined(__SSE2__)
  const __m128i pattern16 = _mm_set1_epi8(static_cast<char>(row[k]));
  for (; length + 16 <= limit; length += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + k + length));
    const unsigned equal = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, pattern16)));
    if (equal != 0xFFFF) return length + std::countr_zero(~equal);
  }
#endif
  if constexpr (WORDS) {
    const uint64_t pattern = row[k] * ONES;
    for (; length + 8 <= limit; length += 8) {
      uint64_t differ = load64(row + k + length) ^ pattern;
      if (differ != 0) return length + std::countr_zero(differ) / 8;
    }
  }
  while (length < limit && row[k + length] == row[k]) ++length;
  return length;
}

uint8_t *putLiterals(const uint8_t *from, int32_t count, uint8_t *out) {
  while (count > 0) {
    int32_t packet = count > MAX_LITERAL ? MAX_LITERAL : count;
    *out++ = static_cast<uint8_t>(packet - 1);
    if (packet <= 8) {
      // Short literals lie between short runs; a call to memcpy costs more.
      for (int32_t k = 0; k < packet; ++k) out[k] = from[k];
    } else {
      std::memcpy(out, from, static_cast<size_t>(packet));
    }
    out += packet;
    from += packet;
    count -= packet;
  }
  return out;
}

}  // namespace

// The compiler vectorises the split only with byte shuffles (SSSE3), which
// baseline x86-64 lacks: a second version is chosen at load time where the
// processor has them.
#if defined(__x86_64__) && defined(__ELF__) && (defined(__clang__) || defined(__GNUC__))
__attribute__((target_clones("default", "ssse3")))
#endif
void splitPlanes(const uint8_t *fetched, int32_t width, uint8_t *rowBuffer) {
  // The fetched row and the planes are separate buffers; saying so lets the
  // compiler vectorise the loop.
  const uint8_t *__restrict triplets = fetched;
  uint8_t *__restrict red = rowBuffer;
  uint8_t *__restrict green = rowBuffer + width;
  uint8_t *__restrict blue = rowBuffer + 2 * static_cast<size_t>(width);
  for (int32_t k = 0; k < width; ++k) {
    blue[k] = triplets[3 * k];
    green[k] = triplets[3 * k + 1];
    red[k] = triplets[3 * k + 2];
  }
}

int32_t packRow(const uint8_t *row, int32_t n, uint8_t *packed) {
  const int32_t countWidth = n <= ONE_BYTE_COUNT_MAX_ROW ? 1 : 2;
  uint8_t *out = packed + countWidth;
  int32_t i = 0;
  while (i < n) {
    const int32_t run = findRunStart(row, i, n);
    out = putLiterals(row + i, run - i, out);
    if (run == n) break;
    const int32_t length = runLength(row, run, n);
    *out++ = static_cast<uint8_t>(257 - length);  // 1 - length as a signed byte
    *out++ = row[run];
    i = run + length;
  }
  const uint32_t byteCount = static_cast<uint32_t>(out - packed - countWidth);
  if (countWidth == 1) {
    packed[0] = static_cast<uint8_t>(byteCount);
  } else {
    writeBig16(packed, byteCount);
  }
  return static_cast<int32_t>(byteCount) + countWidth;
}

}  // namespace pict
