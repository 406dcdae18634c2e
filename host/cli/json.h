// JSON text for `pict info --json`: strings that are valid UTF-8 whatever
// bytes they are made from.
#ifndef PICT_HOST_CLI_JSON_H
#define PICT_HOST_CLI_JSON_H

#include <string>

namespace host {

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates
// or code points past U+10FFFF).
bool isUtf8(const std::string &bytes);
// A quoted JSON string: quotes, backslashes and control characters escaped,
// each byte that is not part of a well-formed UTF-8 sequence as \ufffd.
std::string jsonString(const std::string &bytes);
// Two lower-case hexadecimal digits a byte.
std::string hexBytes(const std::string &bytes);

// A number as JSON writes it: no more digits than it needs.
std::string jsonNumber(double value);

}  // namespace host

#endif
