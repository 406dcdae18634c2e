// UTF-8 checking and JSON string escapes; see json.h.
#include "host/cli/json.h"

#include <cstddef>
#include <cstdio>

namespace host {

namespace {

// Length of the well-formed UTF-8 sequence at `at`, or 0.
size_t sequenceLength(const std::string &s, size_t at) {
  // An index past the end reads as 0, which is not a continuation byte, so a sequence cut short by
  // the end of the string fails the tail tests below without a length check of its own.
  const auto byte = [&](size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0u; };
  const unsigned c = byte(at);
  const auto tail = [&](size_t i) { return (byte(i) & 0xC0u) == 0x80u; };
  if (c < 0x80) return 1;
  // Lead bytes 0xC0 and 0xC1 could start nothing but overlong forms, and 0x80 to 0xBF cannot lead
  // at all; both fall through to the final 0.
  if (c >= 0xC2 && c <= 0xDF) return tail(at + 1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    const unsigned d = byte(at + 1);
    if ((c == 0xE0 && d < 0xA0) || (c == 0xED && d > 0x9F)) return 0;  // overlong, surrogate
    return tail(at + 1) && tail(at + 2) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    const unsigned d = byte(at + 1);
    if ((c == 0xF0 && d < 0x90) || (c == 0xF4 && d > 0x8F)) return 0;  // overlong, past U+10FFFF
    return tail(at + 1) && tail(at + 2) && tail(at + 3) ? 4 : 0;
  }
  return 0;
}

}  // namespace

bool isUtf8(const std::string &bytes) {
  for (size_t i = 0; i < bytes.size();) {
    const size_t n = sequenceLength(bytes, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string jsonNumber(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", value);
  return text;
}

std::string jsonString(const std::string &bytes) {
  std::string out = "\"";
  for (size_t i = 0; i < bytes.size();) {
    const size_t n = sequenceLength(bytes, i);
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (n == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
      out += buffer;
    } else {
      out.append(bytes, i, n);
    }
    i += n;
  }
  return out + "\"";
}

std::string hexBytes(const std::string &bytes) {
  static const char DIGITS[] = "0123456789abcdef";
  std::string out;
  for (char b : bytes) {
    // Where char is signed, a byte such as 0xE9 would be negative and index before the table; as
    // unsigned it gives 14 and 9, "e9".
    const unsigned char c = static_cast<unsigned char>(b);
    out += DIGITS[c >> 4];
    out += DIGITS[c & 15];
  }
  return out;
}

}  // namespace host
