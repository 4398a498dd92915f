/*
 * Splits a path at its last slash and last dot into folder, base name and extension, and edits
 * only the base name. The trailing number is counted up in place with carries, and the run of
 * digits can then grow or be padded. NextNumberedName builds on this to find the first free name.
 */
#include "frontend/file_naming.h"

namespace {

size_t NameStart(const std::string& name) {
    const size_t slash = name.find_last_of('/');
    return slash == std::string::npos ? 0 : slash + 1;
}

size_t ExtensionStart(const std::string& name) {
    const size_t dot = name.find_last_of('.');
    // A dot before the last slash belongs to a folder: "dir.x/take" has no extension.
    if (dot == std::string::npos || dot < NameStart(name))
        return name.size();
    return dot;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

std::string ExtractFileExtension(const std::string& name) {
    return name.substr(ExtensionStart(name));
}

std::string ChangeFileExtension(const std::string& name, const std::string& newExtension) {
    return name.substr(0, ExtensionStart(name)) + newExtension;
}

bool IncrementFileNumber(std::string& name, bool force, int minDigits) {
    const size_t baseStart = NameStart(name);
    const size_t baseEnd = ExtensionStart(name);
    std::string base = name.substr(baseStart, baseEnd - baseStart);
    size_t pos = base.size();
    int digits = 0;
    bool carry = true;
    // Walks from the right, turning each 9 into 0 until some digit can be raised: "take199"
    // becomes "take200".
    while (pos > 0 && IsDigit(base[pos - 1])) {
        --pos;
        ++digits;
        if (base[pos] == '9') {
            base[pos] = '0';
        } else {
            ++base[pos];
            carry = false;
            break;
        }
    }
    if (digits == 0 && !force)
        return false;
    // The run of digits now starts at runStart (the walk may have stopped inside it).
    size_t runStart = pos;
    while (runStart > 0 && IsDigit(base[runStart - 1]))
        --runStart;
    int runLength = 0;
    for (size_t k = runStart; k < base.size() && IsDigit(base[k]); ++k)
        ++runLength;
    // A carry is still set when every digit was 9, or when there were none: "take99" goes through
    // "take00" to "take100", and "take" with force becomes "take1".
    if (carry) {
        base.insert(runStart, "1");
        ++runLength;
    }
    // With minDigits 3, "take7" is counted to "take8" and then padded to "take008".
    while (runLength < minDigits) {
        if (runStart > 0 && IsDigit(base[runStart - 1])) {
            --runStart;
        } else {
            base.insert(runStart, "0");
        }
        ++runLength;
    }
    name = name.substr(0, baseStart) + base + name.substr(baseEnd);
    return true;
}

std::string NextNumberedName(const std::string& name, const std::function<bool(const std::string&)>& taken) {
    std::string next = name;
    if (!IncrementFileNumber(next, false, 0))
        next = ChangeFileExtension(name, "-1" + ExtractFileExtension(name));
    // Counts on, with force, until taken reports the name as free: "take-1.wav" goes on to
    // "take-2.wav".
    while (taken(next) && IncrementFileNumber(next, true, 0)) {
    }
    return next;
}
