/*
 * Turns bytes into text and back. A group of four alphabet characters carries 24 bits, six at a
 * time with the low bits first, and the first group carries the byte count. For the single byte
 * 0x41, the length group is "BAAA" (value 1) and the data group is "BBAA" (65 = 1 + 1·64), giving
 * "BAAABBAA".
 */
#include "settings/binary_text.h"

#include <cstdint>

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

void AppendGroup(std::string& out, uint32_t v) {
    for (int shift = 0; shift < 24; shift += 6)
        out += kAlphabet[(v >> shift) & 63];
}

int CharValue(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

bool DecodeGroup(const std::string& text, size_t at, uint32_t& v) {
    if (at + 4 > text.size())
        return false;
    v = 0;
    for (int k = 0; k < 4; ++k) {
        const int c = CharValue(text[at + static_cast<size_t>(k)]);
        if (c < 0)
            return false;
        v |= static_cast<uint32_t>(c) << (6 * k);
    }
    return true;
}

}  // namespace

std::string EncodeBinaryText(const void* data, int size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    std::string out;
    if (size < 0)
        size = 0;
    // Example: five bytes need 4 + 4·2 = 12 characters, the length group plus two data groups.
    out.reserve(4 + 4 * ((static_cast<size_t>(size) + 2) / 3));
    AppendGroup(out, static_cast<uint32_t>(size));
    int i = 0;
    for (; i + 3 <= size; i += 3)
        AppendGroup(out, bytes[i] | bytes[i + 1] << 8 | bytes[i + 2] << 16);
    // A tail of one or two bytes still takes a whole group, with its missing bytes written as zero
    // bits.
    if (size - i == 1)
        AppendGroup(out, bytes[i]);
    if (size - i == 2)
        AppendGroup(out, bytes[i] | bytes[i + 1] << 8);
    return out;
}

bool DecodeBinaryText(const std::string& text, void* buffer, int size) {
    auto* bytes = static_cast<uint8_t*>(buffer);
    uint32_t v = 0;
    // The length group must equal size exactly. A negative size is refused before any byte is
    // written.
    if (size < 0 || !DecodeGroup(text, 0, v) || v != static_cast<uint32_t>(size))
        return false;
    int filled = 0;
    // Stops as soon as size bytes are filled, so characters after the last needed group are never
    // examined. A size of 0 needs only the length group.
    for (size_t at = 4; filled < size; at += 4) {
        if (!DecodeGroup(text, at, v))
            return false;
        for (int k = 0; k < 3 && filled < size; ++k)
            bytes[filled++] = static_cast<uint8_t>(v >> (8 * k));
    }
    return true;
}
