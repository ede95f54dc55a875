#pragma once

// Rules on raw JSON text that both record decoders apply, so the stream's
// simdjson path and the Qt path read every input the same way.

#include <cstddef>
#include <string_view>

namespace halyard::jsontext {

// Deepest nesting of arrays and objects a record may carry (the root object
// counts as 1). Well below either parser's own limit of 1024, so refusing is
// ours and recursion stays shallow.
constexpr int kMaxDepth = 128;

// The value of one hexadecimal digit, or -1. Header-only, so the connector
// program's HTTP reading shares it without linking anything.
constexpr int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A leading UTF-8 byte-order mark is ignored.
std::string_view withoutByteOrderMark(std::string_view text);

// At text[i] == '\\': how many bytes the escape there spans (2, 6, or 12 for a
// surrogate pair), and whether it is a \u escape of an unpaired surrogate.
// A malformed escape reports 2 and is left for the parser to refuse.
size_t escapeAt(std::string_view text, size_t i, bool* loneSurrogate);

// Rewrites every \u escape of an unpaired surrogate as \uFFFD, in place: the
// replacement has the same length. Returns how many were replaced.
size_t replaceLoneSurrogates(char* text, size_t size);

// Whether the token is one JSON number, whatever its magnitude.
bool isNumber(std::string_view token);

// Whether the number (already known to be one) is an integer that fits in 64 bits.
bool isInt64(std::string_view number);

} // namespace halyard::jsontext
