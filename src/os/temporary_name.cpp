/*
 * Builds the hidden temporary name beside a target from its folder, a shortened base name and
 * random hex digits, and finds old ones through that same prefix.
 */
#include "os/temporary_name.h"

#include <cstdio>

#include "core/random_number.h"
#include "os/file_calls.h"

namespace {

// What a file system takes for one name, in bytes.
constexpr size_t kNameMax = 255;
// The two dots and the digits.
constexpr size_t kTemporaryExtra = 2 + kTemporaryDigits;

}  // namespace

std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of(kFolderSeparators);
    // "a/b.txt" gives "a/" and "b.txt" gives "", so joining folder and name keeps the path as it
    // was given.
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

std::string TemporaryPrefixFor(const std::string& target) {
    std::string base = target.substr(FolderOf(target).size());
    if (base.size() + kTemporaryExtra > kNameMax) {
        // 245 bytes stay, so the dot, base, dot and eight digits make exactly 255; stepping back
        // over UTF-8 continuation bytes never splits a character.
        size_t keep = kNameMax - kTemporaryExtra;
        while (keep > 0 && (static_cast<unsigned char>(base[keep]) & 0xC0) == 0x80)
            --keep;
        base.resize(keep);
    }
    return "." + base + ".";
}

std::string TemporaryNameFor(const std::string& target) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%08x", RandomNumber());
    return FolderOf(target) + TemporaryPrefixFor(target) + suffix;
}

void RemoveStaleTemporaries(const std::string& target) {
    RemoveStaleFiles(FolderOf(target), TemporaryPrefixFor(target), kTemporaryDigits);
}
