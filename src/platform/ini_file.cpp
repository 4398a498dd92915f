/*
 * Keeps an INI file as its list of text lines, so a save writes back every untouched line, comment
 * and blank line as it was. The constructor loads the lines. ReadString and WriteString first find
 * a section header, then a key line below it, searching up to the next header. Save writes the
 * lines back only after some WriteString has marked them changed.
 */
#include "platform/ini_file.h"

#include "platform/atomic_file.h"
#include "server/text_util.h"

namespace {

bool IsBlankOrTab(char c) {
    return c == ' ' || c == '\t';
}

// Trims only spaces and tabs, so other whitespace stays part of names and values.
std::string TrimBlanks(const std::string& s) {
    size_t begin = 0;
    size_t end = s.size();
    while (begin < end && IsBlankOrTab(s[begin]))
        ++begin;
    while (end > begin && IsBlankOrTab(s[end - 1]))
        --end;
    return s.substr(begin, end - begin);
}

// The section name of a header line, or false when the line is no header.
bool SectionOf(const std::string& line, std::string& name) {
    // A header is any trimmed line that starts with '['. The name ends at the first ']' or, if
    // there is none, at the end of the line, so "[ Audio ] x" names Audio.
    const std::string t = TrimBlanks(line);
    if (t.empty() || t[0] != '[')
        return false;
    const size_t close = t.find(']');
    name = TrimBlanks(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
    return true;
}

// Splits a key line; false for blank lines, comments and lines without "=".
bool KeyOf(const std::string& line, std::string& key, std::string& value) {
    const std::string t = TrimBlanks(line);
    if (t.empty() || t[0] == ';')
        return false;
    // The key ends at the first '=', so "a=b=c" gives key a and value b=c. A ';' only marks a
    // comment at the start of the trimmed line.
    const size_t eq = t.find('=');
    if (eq == std::string::npos)
        return false;
    key = TrimBlanks(t.substr(0, eq));
    value = TrimBlanks(t.substr(eq + 1));
    return true;
}

bool HasLineBreak(const std::string& s) {
    return s.find_first_of("\r\n") != std::string::npos;
}

}  // namespace

IniFile::IniFile(std::string name, Start start) : fileName(std::move(name)) {
    // A missing file gives an empty list, as kEmpty does; only a file that exists but cannot be
    // read throws.
    if (start == Start::kEmpty || !FileExists(fileName))
        return;
    std::string text;
    std::string problem;
    if (!ReadWholeFile(fileName, text, &problem))
        throw EIniFileError(problem);
    size_t pos = 0;
    while (pos < text.size()) {
        // Splits on '\n' and drops one trailing '\r', so CRLF files read the same. Text ending in
        // '\n' gives no empty last line.
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(std::move(line));
        pos = end + 1;
    }
}

long IniFile::FindSection(const std::string& section) const {
    std::string name;
    for (size_t i = 0; i < lines.size(); ++i) {
        // Matches without regard to case, and the first matching header wins, so keys under a
        // later duplicate section are never found.
        if (SectionOf(lines[i], name) && SameTextNoCase(name, section))
            return static_cast<long>(i);
    }
    return -1;
}

long IniFile::FindKey(long header, const std::string& key) const {
    std::string name;
    std::string k;
    std::string v;
    // The search stops at the next header; the first matching key line is returned.
    for (size_t i = static_cast<size_t>(header) + 1; i < lines.size(); ++i) {
        if (SectionOf(lines[i], name))
            break;
        if (KeyOf(lines[i], k, v) && SameTextNoCase(k, key))
            return static_cast<long>(i);
    }
    return -1;
}

std::string IniFile::ReadString(const std::string& section, const std::string& key,
                                const std::string& defaultValue) const {
    const long header = FindSection(section);
    if (header < 0)
        return defaultValue;
    const long at = FindKey(header, key);
    if (at < 0)
        return defaultValue;
    std::string k;
    std::string value;
    KeyOf(lines[static_cast<size_t>(at)], k, value);
    // One pair of matching outer quotes is removed, so "a b" reads as a b, while 'a" stays as it
    // is. Truncation comes after the unquoting.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
    }
    if (value.size() > kMaxValueLength)
        value.resize(kMaxValueLength);
    return value;
}

void IniFile::FailWrite() const {
    throw EIniFileError("Unable to write to " + fileName);
}

void IniFile::WriteString(const std::string& section, const std::string& key, const std::string& value) {
    const std::string trimmedKey = TrimBlanks(key);
    // Each rejected input would read back differently. A ']' in the section ends its name early,
    // and an '=' in the key splits it early. A key starting with '[' or ';' would read as a header
    // or a comment, and a line break would split the line.
    if (fileName.empty() || HasLineBreak(section) || section.find(']') != std::string::npos ||
        HasLineBreak(key) || key.find('=') != std::string::npos || trimmedKey.empty() ||
        trimmedKey[0] == '[' || trimmedKey[0] == ';' || HasLineBreak(value)) {
        FailWrite();
    }
    // The line is rebuilt as trimmed key, '=' and value, so a replaced line loses its original
    // spacing.
    const std::string line = trimmedKey + "=" + value;
    dirty = true;
    const long header = FindSection(section);
    if (header < 0) {
        // A new section goes at the end, after one blank line unless the last line is already
        // blank.
        if (!lines.empty() && !TrimBlanks(lines.back()).empty())
            lines.emplace_back();
        lines.push_back("[" + section + "]");
        lines.push_back(line);
        return;
    }
    const long at = FindKey(header, trimmedKey);
    if (at >= 0) {
        lines[static_cast<size_t>(at)] = line;
        return;
    }
    // Behind the section's last non-blank line.
    size_t insertAt = static_cast<size_t>(header) + 1;
    std::string name;
    // For [A], k=1, a blank line and [B], insertAt ends at 2, so the new key lands before the
    // blank line that separates the sections.
    for (size_t i = insertAt; i < lines.size(); ++i) {
        if (SectionOf(lines[i], name))
            break;
        if (!TrimBlanks(lines[i]).empty())
            insertAt = i + 1;
    }
    lines.insert(lines.begin() + static_cast<long>(insertAt), line);
}

void IniFile::Save() {
    if (!dirty)
        return;
    std::string text;
    // Every line, the last included, ends with '\n', so CRLF files are saved with LF.
    for (const std::string& line : lines) {
        text += line;
        text += '\n';
    }
    if (!WriteFileAtomically(fileName, text))
        FailWrite();
    // If the write throws, dirty stays set, so a later Save retries.
    dirty = false;
}
