/*
 * Holds an INI file as its raw lines, split into sections at each header line. Lower-case indexes
 * map section names to sections and key names to their lines. Reading a key parses its stored line
 * again. Writing either replaces that line, inserts a new one after the section's last non-blank
 * line, or appends a new section, and marks the file dirty. Save joins headers and lines again,
 * each ending in '\n', so untouched lines come back as they were read, apart from a dropped
 * trailing '\r'.
 */
#include "settings/ini_file.h"

#include <utility>

#include "core/text_util.h"
#include "os/atomic_file.h"

namespace {

bool IsBlankOrTab(char c) {
    return c == ' ' || c == '\t';
}

// Only blanks and tabs count as space here; other control characters stay part of names and
// values.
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
    const std::string t = TrimBlanks(line);
    if (t.empty() || t[0] != '[')
        return false;
    const size_t close = t.find(']');
    // Without a ']', the rest of the line is the name. Text after ']' is dropped, so "[ Main ] x"
    // names the section "Main".
    name = TrimBlanks(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
    return true;
}

// Splits a key line; false for blank lines, comments and lines without "=".
bool KeyOf(const std::string& line, std::string& key, std::string& value) {
    const std::string t = TrimBlanks(line);
    if (t.empty() || t[0] == ';')
        return false;
    // The first '=' splits the line, so "a = b=c" gives key "a" and value "b=c".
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

// sections(1) creates the headerless first section, which holds the lines before any header.
IniFile::IniFile(std::string name, Start start) : fileName(std::move(name)), sections(1) {
    // A missing file starts as an empty file, not as an error.
    if (start == Start::kEmpty || !FileExists(fileName))
        return;
    std::string text;
    std::string problem;
    if (!ReadWholeFile(fileName, text, &problem))
        throw EIniFileError(problem);
    size_t pos = 0;
    // A text ending in '\n' yields no empty last line: "a\nb\n" gives the lines "a" and "b".
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        AddLine(std::move(line));
        pos = end + 1;
    }
}

void IniFile::AddLine(std::string line) {
    std::string name;
    std::string value;
    if (SectionOf(line, name)) {
        // emplace keeps the first index for a repeated name. A later section of the same name
        // keeps its lines but is never found.
        sectionIndex.emplace(LowerText(name), sections.size());
        sections.push_back(Section{std::move(line), {}, {}});
        return;
    }
    Section& section = sections.back();
    // Before the first header a line belongs to no section, so no key is found there.
    if (sections.size() > 1 && KeyOf(line, name, value))
        section.keys.emplace(LowerText(name), section.lines.size());
    section.lines.push_back(std::move(line));
}

const IniFile::Section* IniFile::FindSection(const std::string& name) const {
    const auto found = sectionIndex.find(LowerText(name));
    return found == sectionIndex.end() ? nullptr : &sections[found->second];
}

IniFile::Section* IniFile::FindSection(const std::string& name) {
    return const_cast<Section*>(std::as_const(*this).FindSection(name));
}

long IniFile::FindKey(const Section& section, const std::string& key) {
    const auto found = section.keys.find(LowerText(key));
    return found == section.keys.end() ? -1 : static_cast<long>(found->second);
}

std::string IniFile::ReadString(const std::string& section, const std::string& key,
                                const std::string& defaultValue) const {
    const Section* s = FindSection(section);
    if (s == nullptr)
        return defaultValue;
    const long at = FindKey(*s, key);
    if (at < 0)
        return defaultValue;
    std::string k;
    std::string value;
    // The line was indexed only because KeyOf accepted it, so this call fills value again.
    KeyOf(s->lines[static_cast<size_t>(at)], k, value);
    // A value like 'x' loses its quotes. A value that opens with ' and closes with " keeps both,
    // because the ends differ.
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
    // Each refused input would change how the file reads back. A line break splits the line, ']'
    // ends the header early, and '=' in the key moves the split. A key starting with '[' or ';'
    // would read as a header or a comment.
    if (fileName.empty() || HasLineBreak(section) || section.find(']') != std::string::npos ||
        HasLineBreak(key) || key.find('=') != std::string::npos || trimmedKey.empty() ||
        trimmedKey[0] == '[' || trimmedKey[0] == ';' || HasLineBreak(value)) {
        FailWrite();
    }
    const std::string line = trimmedKey + "=" + value;
    // Set before the section is looked up, so even rewriting an unchanged value makes the next
    // Save write the file.
    dirty = true;
    Section* s = FindSection(section);
    if (s == nullptr) {
        // A blank line before the new header unless the file ends in one already.
        const Section& last = sections.back();
        // Picks the file's last line: the last section's last line, else its header, else none for
        // a file with no lines and no section.
        const std::string* lastLine = !last.lines.empty()   ? &last.lines.back()
                                      : sections.size() > 1 ? &last.header
                                                            : nullptr;
        if (lastLine != nullptr && !TrimBlanks(*lastLine).empty())
            sections.back().lines.emplace_back();
        // Through AddLine, the new header and key enter the indexes just as they do when loading.
        AddLine("[" + section + "]");
        AddLine(line);
        return;
    }
    const long at = FindKey(*s, trimmedKey);
    if (at >= 0) {
        s->lines[static_cast<size_t>(at)] = line;
        return;
    }
    // Behind the section's last non-blank line; only blank lines move, and no key is one.
    size_t insertAt = s->lines.size();
    while (insertAt > 0 && TrimBlanks(s->lines[insertAt - 1]).empty())
        --insertAt;
    s->keys.emplace(LowerText(trimmedKey), insertAt);
    // Example: the lines "a=1", "", "" give insertAt 1 and become "a=1", "b=2", "", "".
    s->lines.insert(s->lines.begin() + static_cast<long>(insertAt), line);
}

void IniFile::Save() {
    // An unchanged file is never rewritten.
    if (!dirty)
        return;
    std::string text;
    for (size_t i = 0; i < sections.size(); ++i) {
        // Section 0 has no header line, only the lines before the first header.
        if (i > 0) {
            text += sections[i].header;
            text += '\n';
        }
        for (const std::string& line : sections[i].lines) {
            text += line;
            text += '\n';
        }
    }
    if (!WriteFileAtomically(fileName, text))
        FailWrite();
    dirty = false;
}
