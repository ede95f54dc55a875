#include "JsonText.h"

#include <charconv>
#include <cstdint>
#include <cstring>

namespace halyard::jsontext {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The code unit of a \uXXXX escape at text[i], or -1.
int unitAt(std::string_view text, size_t i)
{
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u')
        return -1;
    int unit = 0;
    for (size_t k = i + 2; k < i + 6; ++k) {
        const int h = hexValue(text[k]);
        if (h < 0)
            return -1;
        unit = unit * 16 + h;
    }
    return unit;
}

bool isHigh(int unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLow(int unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

} // namespace

std::string_view withoutByteOrderMark(std::string_view text)
{
    if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);
    return text;
}

size_t escapeAt(std::string_view text, size_t i, bool* loneSurrogate)
{
    *loneSurrogate = false;
    const int unit = unitAt(text, i);
    if (unit < 0)
        return 2;
    if (isHigh(unit) && isLow(unitAt(text, i + 6)))
        return 12;
    *loneSurrogate = isHigh(unit) || isLow(unit);
    return 6;
}

size_t replaceLoneSurrogates(char* text, size_t size)
{
    const std::string_view view(text, size);
    size_t replaced = 0;
    size_t i = 0;
    while (i < size) {
        const void* found = std::memchr(text + i, '\\', size - i);
        if (!found)
            break;
        // Stepping by each escape's full length keeps an escaped backslash followed by uD800 from
        // being read as an escape: the first backslash spans 2 bytes and the u is passed over.
        i = size_t(static_cast<const char*>(found) - text);
        bool lone = false;
        const size_t length = escapeAt(view, i, &lone);
        if (lone) {
            std::memcpy(text + i, "\\uFFFD", 6);
            ++replaced;
        }
        i += length;
    }
    return replaced;
}

bool isNumber(std::string_view t)
{
    size_t i = 0;
    const size_t n = t.size();
    if (i < n && t[i] == '-')
        ++i;
    if (i >= n || !isDigit(t[i]))
        return false;
    // A leading 0 stands alone: in 01 scanning stops at the 1, so i != n and the token fails.
    if (t[i] == '0')
        ++i;
    else
        while (i < n && isDigit(t[i]))
            ++i;
    if (i < n && t[i] == '.') {
        ++i;
        // A fraction and an exponent each need at least one digit, so 1. and 1e+ fail.
        if (i >= n || !isDigit(t[i]))
            return false;
        while (i < n && isDigit(t[i]))
            ++i;
    }
    if (i < n && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < n && (t[i] == '+' || t[i] == '-'))
            ++i;
        if (i >= n || !isDigit(t[i]))
            return false;
        while (i < n && isDigit(t[i]))
            ++i;
    }
    return i == n;
}

bool isInt64(std::string_view number)
{
    // from_chars would stop at a dot or exponent, so those are refused first: 1e3 is not an int64
    // here.
    if (number.find_first_of(".eE") != std::string_view::npos)
        return false;
    int64_t value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    // Out-of-range values such as 9223372036854775808 report an error, while -9223372036854775808
    // fits.
    return error == std::errc() && end == number.data() + number.size();
}

} // namespace halyard::jsontext
