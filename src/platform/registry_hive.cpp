/*
 * Keeps a process-wide tree of registry keys and typed values under one HKEY_CURRENT_USER root,
 * stored as a REGEDIT4 text file. The first FindKey, reached from CreateKey, SetValue or GetValue,
 * loads and parses the file once. Those calls and Save take the hive's mutex before touching the
 * tree. Changes only set dirty; Save serializes the whole tree and replaces the file atomically.
 * Key and value names match without regard to case.
 */
#include "platform/registry_hive.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "platform/atomic_file.h"
#include "server/text_util.h"

// Children and values keep insertion order, which is also the order Serialize writes them in.
struct RegistryHive::Key {
    std::string name;
    std::vector<std::unique_ptr<Key>> children;
    std::vector<std::pair<std::string, Value>> values;

    Key* Child(const std::string& childName, bool create) {
        for (auto& child : children) {
            if (SameTextNoCase(child->name, childName))
                return child.get();
        }
        if (!create)
            return nullptr;
        // A created child keeps the spelling of the name it was created with.
        children.push_back(std::make_unique<Key>());
        children.back()->name = childName;
        return children.back().get();
    }
    Value* FindValue(const std::string& valueName) {
        for (auto& [n, v] : values) {
            if (SameTextNoCase(n, valueName))
                return &v;
        }
        return nullptr;
    }
};

namespace {

const char kRootName[] = "HKEY_CURRENT_USER";

// A doubled or trailing backslash adds no part, so `A\\B\` splits as A, B. An empty path gives no
// parts, which callers take to mean the root.
std::vector<std::string> SplitKeyPath(const std::string& keyPath) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : keyPath) {
        if (c == '\\') {
            if (!part.empty())
                parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty())
        parts.push_back(part);
    return parts;
}

// Holds the hive that Instance creates or UseFileForProcess replaces; both hold ProcessHiveLock
// while doing so.
std::unique_ptr<RegistryHive>& ProcessHive() {
    static std::unique_ptr<RegistryHive> hive;
    return hive;
}

std::mutex& ProcessHiveLock() {
    static std::mutex m;
    return m;
}

const char kHex[] = "0123456789abcdef";

void AppendHexBytes(std::string& out, const std::vector<uint8_t>& data) {
    for (size_t i = 0; i < data.size(); ++i) {
        if (i > 0)
            out += ',';
        // Each byte becomes two lowercase hex digits with commas between them: {0x0a, 0xff} gives
        // "0a,ff".
        out += kHex[data[i] >> 4];
        out += kHex[data[i] & 15];
    }
}

bool IsPlainString(const std::vector<uint8_t>& data) {
    // Exactly one terminating 0 is allowed, at the end. An embedded 0 is also below 32, so such a
    // value goes out as hex.
    if (data.empty() || data.back() != 0)
        return false;
    for (size_t i = 0; i + 1 < data.size(); ++i) {
        // Control characters would break the line format; such strings are written as hex.
        if (data[i] < 32)
            return false;
    }
    return true;
}

void AppendQuoted(std::string& out, const std::string& text) {
    out += '"';
    for (char c : text) {
        // A quote or backslash gets a backslash in front, which ParseQuoted removes again.
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    out += '"';
}

void SerializeKey(std::string& out, RegistryHive::Key& key, const std::string& path) {
    // The root gets a header only when it holds values. Every other key gets one even when empty,
    // so empty keys survive a reload. Children follow their parent depth first, each with its full
    // path.
    if (path != kRootName || !key.values.empty()) {
        out += '[' + path + "]\n";
        for (auto& [name, value] : key.values) {
            if (name.empty()) {
                out += '@';
            } else {
                AppendQuoted(out, name);
            }
            out += '=';
            if (value.type == RegistryHive::kString && IsPlainString(value.data)) {
                // The terminating 0 is dropped; ParseValueData adds it back.
                AppendQuoted(out, std::string(value.data.begin(), value.data.end() - 1));
            } else if (value.type == RegistryHive::kDword && value.data.size() == 4) {
                char buffer[16];
                // The four bytes are little-endian: {0x01, 0x02, 0, 0} gives dword:00000201.
                const uint32_t v = value.data[0] | value.data[1] << 8 | value.data[2] << 16 |
                                   static_cast<uint32_t>(value.data[3]) << 24;
                std::snprintf(buffer, sizeof(buffer), "dword:%08x", v);
                out += buffer;
            } else if (value.type == RegistryHive::kBinary) {
                out += "hex:";
                AppendHexBytes(out, value.data);
            } else {
                // Everything else goes out as hex(type) with its raw bytes. That covers strings
                // failing IsPlainString, dwords not 4 bytes long and other types.
                char buffer[24];
                std::snprintf(buffer, sizeof(buffer), "hex(%x):", value.type);
                out += buffer;
                AppendHexBytes(out, value.data);
            }
            out += '\n';
        }
        out += '\n';
    }
    for (auto& child : key.children)
        SerializeKey(out, *child, path + '\\' + child->name);
}

// Reads a quoted text starting at s[i] == '"'; i ends behind the closing quote.
bool ParseQuoted(const std::string& s, size_t& i, std::string& text) {
    // A backslash takes the next character literally. The result is false when the closing quote
    // is missing.
    if (i >= s.size() || s[i] != '"')
        return false;
    ++i;
    text.clear();
    while (i < s.size()) {
        char c = s[i++];
        if (c == '"')
            return true;
        if (c == '\\') {
            if (i >= s.size())
                return false;
            c = s[i++];
        }
        text += c;
    }
    return false;
}

bool ParseHexList(const std::string& s, std::vector<uint8_t>& data) {
    data.clear();
    const std::string list = TrimText(s);
    size_t i = 0;
    // "01, ff" gives {0x01, 0xff}. Spaces may follow a pair or a comma; a trailing comma or a lone
    // digit fails. An empty list gives empty data and true.
    while (i < list.size()) {
        if (i + 2 > list.size())
            return false;
        const int hi = HexDigitValue(list[i]);
        const int lo = HexDigitValue(list[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        data.push_back(static_cast<uint8_t>(hi * 16 + lo));
        i += 2;
        while (i < list.size() && list[i] == ' ')
            ++i;
        if (i == list.size())
            break;
        if (list[i] != ',')
            return false;
        ++i;
        while (i < list.size() && list[i] == ' ')
            ++i;
        if (i == list.size())
            return false;
    }
    return true;
}

bool ParseValueData(const std::string& s, RegistryHive::Value& value) {
    if (!s.empty() && s[0] == '"') {
        size_t i = 0;
        std::string text;
        // Only blanks may follow the closing quote. The stored data gets a terminating 0, which
        // Serialize strips again.
        if (!ParseQuoted(s, i, text) || !TrimText(s.substr(i)).empty())
            return false;
        value.type = RegistryHive::kString;
        value.data.assign(text.begin(), text.end());
        value.data.push_back(0);
        return true;
    }
    if (s.compare(0, 6, "dword:") == 0) {
        const std::string digits = TrimText(s.substr(6));
        // One to eight hex digits, so the value always fits in 32 bits. It is stored
        // little-endian, the order Serialize reads back.
        if (digits.empty() || digits.size() > 8)
            return false;
        uint32_t v = 0;
        for (char c : digits) {
            const int d = HexDigitValue(c);
            if (d < 0)
                return false;
            v = v * 16 + static_cast<uint32_t>(d);
        }
        value.type = RegistryHive::kDword;
        value.data = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                      static_cast<uint8_t>(v >> 24)};
        return true;
    }
    if (s.compare(0, 4, "hex:") == 0) {
        value.type = RegistryHive::kBinary;
        return ParseHexList(s.substr(4), value.data);
    }
    if (s.compare(0, 4, "hex(") == 0) {
        const size_t close = s.find("):", 4);
        // The type digits sit between "hex(" and "):", one to eight of them: "hex(7):00" gives
        // type 7 and data {0x00}.
        if (close == std::string::npos || close == 4 || close > 12)
            return false;
        uint32_t type = 0;
        for (size_t k = 4; k < close; ++k) {
            const int d = HexDigitValue(s[k]);
            if (d < 0)
                return false;
            type = type * 16 + static_cast<uint32_t>(d);
        }
        value.type = type;
        return ParseHexList(s.substr(close + 2), value.data);
    }
    return false;
}

std::string Timestamp() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char buffer[32];
    // Local time as year, month, day, a hyphen, then hours, minutes, seconds; it only names the
    // set-aside file.
    std::strftime(buffer, sizeof(buffer), "%Y%m%d-%H%M%S", &tm);
    return buffer;
}

}  // namespace

RegistryHive& RegistryHive::Instance() {
    // The hive is created lazily on the first call, at DefaultFilePath.
    std::lock_guard<std::mutex> guard(ProcessHiveLock());
    auto& hive = ProcessHive();
    if (!hive)
        hive = std::make_unique<RegistryHive>(DefaultFilePath());
    return *hive;
}

void RegistryHive::UseFileForProcess(const std::string& path) {
    std::lock_guard<std::mutex> guard(ProcessHiveLock());
    // The new hive loads its own file on its first use.
    ProcessHive() = std::make_unique<RegistryHive>(path);
}

std::string RegistryHive::DefaultFilePath() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::string base;
    // XDG_CONFIG_HOME counts only when it is an absolute path. Otherwise the base is
    // $HOME/.config, or ./.config when HOME is unset.
    if (config != nullptr && config[0] == '/') {
        base = config;
    } else {
        const char* home = std::getenv("HOME");
        base = std::string(home != nullptr ? home : ".") + "/.config";
    }
    return base + "/quillwave/registry.reg";
}

RegistryHive::RegistryHive(std::string path) : filePath(std::move(path)), root(std::make_unique<Key>()) {
    root->name = kRootName;
}

RegistryHive::~RegistryHive() = default;

bool RegistryHive::Parse(const std::string& text, Key& rootKey) {
    // Join continuation lines (a trailing backslash) and check the header.
    std::vector<std::string> lines;
    std::string current;
    size_t start = 0;
    if (!text.empty() && text.back() != '\n')
        return false;  // cut off in the middle of a line
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // A continuation line is trimmed before joining, so the indentation of wrapped hex lists
        // is dropped.
        if (!current.empty())
            line = TrimText(line);
        // A line starting with '[' is never joined, even when it ends in a backslash.
        if (!line.empty() && line.back() == '\\' && TrimText(line).compare(0, 1, "[") != 0) {
            current += line.substr(0, line.size() - 1);
            continue;
        }
        current += line;
        lines.push_back(current);
        current.clear();
    }
    // A backslash on the last line leaves a continuation with nothing after it.
    if (!current.empty())
        return false;
    size_t i = 0;
    while (i < lines.size() && TrimText(lines[i]).empty())
        ++i;
    // The first non-blank line must be exactly REGEDIT4, which Serialize always writes.
    if (i >= lines.size() || TrimText(lines[i]) != "REGEDIT4")
        return false;
    ++i;
    Key* key = nullptr;
    for (; i < lines.size(); ++i) {
        const std::string line = TrimText(lines[i]);
        if (line.empty() || line[0] == ';')
            continue;
        if (line[0] == '[') {
            if (line.back() != ']')
                return false;
            std::vector<std::string> parts = SplitKeyPath(line.substr(1, line.size() - 2));
            // The first part must name the root. Each later part is created when missing, so
            // sections may appear in any order.
            if (parts.empty() || !SameTextNoCase(parts[0], kRootName))
                return false;
            key = &rootKey;
            for (size_t p = 1; p < parts.size(); ++p)
                key = key->Child(parts[p], true);
            continue;
        }
        // A value line before any header fails the whole parse.
        if (key == nullptr)
            return false;
        std::string name;
        size_t pos = 0;
        // '@' stands for the unnamed default value, stored with an empty name.
        if (line[0] == '@') {
            pos = 1;
        } else if (!ParseQuoted(line, pos, name)) {
            return false;
        }
        while (pos < line.size() && line[pos] == ' ')
            ++pos;
        if (pos >= line.size() || line[pos] != '=')
            return false;
        Value value;
        if (!ParseValueData(TrimText(line.substr(pos + 1)), value))
            return false;
        // A value named twice keeps the later data in the first one's place.
        if (Value* existing = key->FindValue(name)) {
            *existing = value;
        } else {
            key->values.emplace_back(name, value);
        }
    }
    return true;
}

void RegistryHive::EnsureLoaded() {
    if (loaded)
        return;
    // Set before reading, so a failed load is never retried and later calls work on the in-memory
    // tree.
    loaded = true;
    std::string text;
    // Only a damaged file is moved; anything else in its place just makes saves fail.
    if (!FileExists(filePath) || IsDirectory(filePath))
        return;
    auto parsed = std::make_unique<Key>();
    parsed->name = kRootName;
    // The file is parsed into a separate tree, so a failed parse discards its partial keys and
    // leaves root empty.
    if (ReadWholeFile(filePath, text) && Parse(text, *parsed)) {
        root = std::move(parsed);
        return;
    }
    // Keep the damaged file for the user and carry on with an empty hive.
    setAsidePath = filePath + ".damaged-" + Timestamp();
    if (std::rename(filePath.c_str(), setAsidePath.c_str()) != 0)
        setAsidePath.clear();
    std::fprintf(stderr,
                 "Quillwave: the settings file %s could not be read%s%s; starting with default settings.\n",
                 filePath.c_str(), setAsidePath.empty() ? "" : " and was kept as ", setAsidePath.c_str());
}

RegistryHive::Key* RegistryHive::FindKey(const std::string& keyPath, bool create) {
    EnsureLoaded();
    Key* key = root.get();
    for (const std::string& part : SplitKeyPath(keyPath)) {
        Key* child = key->Child(part, false);
        if (child == nullptr && create) {
            child = key->Child(part, true);
            // dirty is set only when a key is really created, so CreateKey on an existing path
            // gives Save nothing to write.
            dirty = true;
        }
        if (child == nullptr)
            return nullptr;
        key = child;
    }
    return key;
}

void RegistryHive::CreateKey(const std::string& keyPath) {
    std::lock_guard<std::mutex> guard(lock);
    FindKey(keyPath, true);
}

void RegistryHive::SetValue(const std::string& keyPath, const std::string& name, const Value& value) {
    std::lock_guard<std::mutex> guard(lock);
    // Never null, because create is true.
    Key* key = FindKey(keyPath, true);
    if (Value* existing = key->FindValue(name)) {
        *existing = value;
    } else {
        key->values.emplace_back(name, value);
    }
    // Set even when the new value equals the old one, so Save still writes.
    dirty = true;
}

bool RegistryHive::GetValue(const std::string& keyPath, const std::string& name, Value& value) {
    std::lock_guard<std::mutex> guard(lock);
    Key* key = FindKey(keyPath, false);
    if (key == nullptr)
        return false;
    Value* found = key->FindValue(name);
    if (found == nullptr)
        return false;
    value = *found;
    return true;
}

std::string RegistryHive::Serialize() {
    // The header and blank line that Parse expects before the first section.
    std::string out = "REGEDIT4\n\n";
    SerializeKey(out, *root, kRootName);
    return out;
}

bool RegistryHive::Save() {
    std::lock_guard<std::mutex> guard(lock);
    if (!dirty)
        return true;
    // Parent folders are made first. On any failure dirty stays set, so a later Save retries.
    if (!MakeDirectories(ParentDirectory(filePath)))
        return false;
    if (!WriteFileAtomically(filePath, Serialize()))
        return false;
    dirty = false;
    return true;
}
