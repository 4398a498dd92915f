/*
 * Locale-free text primitives for command parsing: ASCII trimming and case mapping, and strict
 * number parsers. The parsers check the syntax by hand and accept only the whole text. ParseInt32
 * converts the digits itself, and ParseDouble hands the checked text to from_chars. Both reset the
 * output to zero first, so a failed parse leaves 0.
 */
#include "core/text_util.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace {

bool IsSpaceOrControl(char c) {
    // Space, tab, CR, LF and every other code up to 32 count. The unsigned cast keeps bytes above
    // 127, negative as char, from being trimmed.
    return static_cast<unsigned char>(c) <= 32;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string TrimText(std::string_view s) {
    size_t begin = 0;
    size_t end = s.size();
    while (begin < end && IsSpaceOrControl(s[begin]))
        ++begin;
    while (end > begin && IsSpaceOrControl(s[end - 1]))
        --end;
    return std::string(s.substr(begin, end - begin));
}

std::string LowerText(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string UpperText(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

bool SameTextNoCase(std::string_view a, std::string_view b) {
    // Unequal lengths fail at once; otherwise each pair is compared after ASCII lower-casing.
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

bool ParseInt32(std::string_view s, int32_t& value) {
    value = 0;
    size_t i = 0;
    // Only spaces are skipped here, not tabs, and trailing blanks make the parse fail.
    while (i < s.size() && s[i] == ' ')
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    bool hex = false;
    // The sign comes before the prefix: "-$10" gives -16, and "$1F", "x1F" and "0x1F" all give 31.
    if (i < s.size() && (s[i] == '$' || s[i] == 'x' || s[i] == 'X')) {
        hex = true;
        ++i;
    } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        hex = true;
        i += 2;
    }
    if (i >= s.size())
        return false;
    uint64_t magnitude = 0;
    // Hexadecimal may use all 32 bits (as the runtime's conversion does); decimal must fit int32.
    const uint64_t limit = hex ? 0xFFFFFFFFull : (negative ? 2147483648ull : 2147483647ull);
    for (; i < s.size(); ++i) {
        int digit = hex ? HexDigitValue(s[i]) : (IsDigit(s[i]) ? s[i] - '0' : -1);
        if (digit < 0)
            return false;
        magnitude = magnitude * (hex ? 16 : 10) + static_cast<uint64_t>(digit);
        // Checking after each digit keeps magnitude far below uint64 overflow. Example:
        // "2147483648" fails as decimal, but "-2147483648" reaches exactly its limit.
        if (magnitude > limit)
            return false;
    }
    uint32_t bits = static_cast<uint32_t>(magnitude);
    if (negative)
        bits = 0u - bits;
    value = static_cast<int32_t>(bits);
    return true;
}

bool ParseDouble(std::string_view s, double& value) {
    value = 0.0;
    size_t i = 0;
    // Unlike ParseInt32, no leading blanks are allowed.
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    const size_t numberStart = i;
    size_t digits = 0;
    while (i < s.size() && IsDigit(s[i])) {
        ++i;
        ++digits;
    }
    // "5." and ".5" both have digits and pass, while "." alone fails.
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && IsDigit(s[i])) {
            ++i;
            ++digits;
        }
    }
    if (digits == 0)
        return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            ++i;
        size_t expDigits = 0;
        while (i < s.size() && IsDigit(s[i])) {
            ++i;
            ++expDigits;
        }
        if (expDigits == 0)
            return false;
    }
    // Any leftover text fails, such as "inf", "nan", a hex float or a trailing blank.
    if (i != s.size())
        return false;
    double parsed = 0.0;
    // Parsing starts after the sign because from_chars takes no leading '+'; the sign is applied
    // at the end.
    const char* first = s.data() + numberStart;
    const char* last = s.data() + s.size();
    auto [ptr, ec] = std::from_chars(first, last, parsed, std::chars_format::general);
    // Out-of-range exponents such as "1e999" are rejected here.
    if (ec != std::errc() || ptr != last || !std::isfinite(parsed))
        return false;
    value = negative ? -parsed : parsed;
    return true;
}

std::string FormatFixed6(double value) {
    // 400 bytes hold the fixed form of the largest double, about 309 digits plus sign, point and
    // six decimals.
    char buffer[400];
    auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::fixed, 6);
    if (ec != std::errc())
        return "0.000000";
    return std::string(buffer, ptr);
}
