/*
 * Keeps the user's settings as a tree of keys and typed values that mirrors a REGEDIT4 text file,
 * read into a view on first use. Each edit checks its names, is applied to the view at once and is
 * queued as a Change. Refresh reads the view again when the file's stamp has moved, then replays
 * the queue. Save replays the queue onto a fresh read of the file under a lock file, unless the
 * view already equals the file. The known map remembers the last value read or written under each
 * name, so writing a value that is already there queues nothing. The methods that touch the view
 * take the mutex.
 */
#include "settings/registry_hive.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <iterator>
#include <list>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "core/little_endian.h"
#include "core/text_util.h"
#include "os/atomic_file.h"
#include "os/user_folders.h"

// Children and values keep the order they were added in; names are found through indexes by
// their lower-case form, so a file of many keys or values is read and saved in time that grows
// with its size.
struct RegistryHive::Key {
    using ValueList = std::list<std::pair<std::string, Value>>;

    // Keeps the case it was created with, which is what the file shows; lookups go through the
    // lower-case index.
    std::string name;

    const std::list<Key>& Children() const { return children; }
    const ValueList& Values() const { return values; }
    // Finds a child by its lower-case name. A missing child is created only if create is set;
    // otherwise null comes back. std::list keeps the indexed iterators valid while other children
    // are added or erased.
    Key* Child(const std::string& childName, bool create) {
        const auto found = childIndex.find(LowerText(childName));
        if (found != childIndex.end())
            return &*found->second;
        if (!create)
            return nullptr;
        children.emplace_back();
        children.back().name = childName;
        childIndex.emplace(LowerText(childName), std::prev(children.end()));
        return &children.back();
    }
    Value* FindValue(const std::string& valueName) {
        const auto found = valueIndex.find(LowerText(valueName));
        return found == valueIndex.end() ? nullptr : &found->second->second;
    }
    // An existing value is overwritten where it stands, keeping its place and the case of the name
    // it was first stored under.
    void Set(const std::string& valueName, const Value& value) {
        if (Value* existing = FindValue(valueName)) {
            *existing = value;
        } else {
            values.emplace_back(valueName, value);
            valueIndex.emplace(LowerText(valueName), std::prev(values.end()));
        }
    }
    void RemoveValue(const std::string& valueName) {
        const auto found = valueIndex.find(LowerText(valueName));
        if (found == valueIndex.end())
            return;
        // The list entry is erased through the index entry's iterator before the index entry
        // itself goes.
        values.erase(found->second);
        valueIndex.erase(found);
    }
    void RemoveChild(const std::string& childName) {
        const auto found = childIndex.find(LowerText(childName));
        if (found == childIndex.end())
            return;
        // Erasing the child drops its whole subtree with it.
        children.erase(found->second);
        childIndex.erase(found);
    }

  private:
    std::list<Key> children;
    ValueList values;
    std::unordered_map<std::string, std::list<Key>::iterator> childIndex;
    std::unordered_map<std::string, ValueList::iterator> valueIndex;
};

// One change this process made to its view since the last save.
struct RegistryHive::Change {
    // path holds the key names below the root. name is used by the two value kinds, and value only
    // by kSetValue.
    enum class Kind { kCreateKey, kSetValue, kDeleteValue, kDeleteKey } kind = Kind::kCreateKey;
    std::vector<std::string> path;
    std::string name;
    Value value;
};

namespace {

const char kRootName[] = "HKEY_CURRENT_USER";
// The one file holds every setting of every part of the program, so it may outgrow a preset.
constexpr size_t kMaxHiveBytes = 16 * kMaxSettingsFileBytes;

// Empty parts are dropped, so a path with doubled or trailing backslashes, such as A\\B\, gives
// the parts A and B. An empty path names the root.
std::vector<std::string> SplitKeyPath(std::string_view keyPath) {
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

// TrimText without the copy.
std::string_view TrimView(std::string_view s) {
    // Every byte up to 32, the blank and all control characters, counts as space at either end.
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= 32)
        s.remove_prefix(1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= 32)
        s.remove_suffix(1);
    return s;
}

const char kHex[] = "0123456789abcdef";

// Two lower-case digits per byte, comma-separated without blanks: the bytes 0x0a and 0xff give
// "0a,ff".
void AppendHexBytes(std::string& out, const std::vector<uint8_t>& data) {
    for (size_t i = 0; i < data.size(); ++i) {
        if (i > 0)
            out += ',';
        out += kHex[data[i] >> 4];
        out += kHex[data[i] & 15];
    }
}

bool IsPlainString(const std::vector<uint8_t>& data) {
    // A string must end in its zero terminator. An empty string, one without the terminator, or
    // one holding a zero or control byte earlier is written in the hex(type) form instead.
    if (data.empty() || data.back() != 0)
        return false;
    for (size_t i = 0; i + 1 < data.size(); ++i) {
        // Control characters would break the line format; such strings are written as hex.
        if (data[i] < 32)
            return false;
    }
    return true;
}

// Only '"' and '\' are escaped, each with a backslash, and ParseQuoted takes any escaped character
// literally.
void AppendQuoted(std::string& out, const std::string& text) {
    out += '"';
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    out += '"';
}

void SerializeKey(std::string& out, const RegistryHive::Key& key, const std::string& path) {
    // The root's header is left out when the root holds no values; its children still write their
    // full paths.
    if (path != kRootName || !key.Values().empty()) {
        out += '[' + path + "]\n";
        for (const auto& [name, value] : key.Values()) {
            if (name.empty()) {
                // '@' stands for the unnamed default value.
                out += '@';
            } else {
                AppendQuoted(out, name);
            }
            out += '=';
            if (value.type == RegistryHive::kString && IsPlainString(value.data)) {
                AppendQuoted(out, std::string(value.data.begin(), value.data.end() - 1));
            } else if (value.type == RegistryHive::kDword && value.data.size() == 4) {
                char buffer[16];
                const uint32_t v = GetLe32(value.data.data());
                // Always eight digits, so 255 becomes "dword:000000ff".
                std::snprintf(buffer, sizeof(buffer), "dword:%08x", v);
                out += buffer;
            } else if (value.type == RegistryHive::kBinary) {
                out += "hex:";
                AppendHexBytes(out, value.data);
            } else {
                char buffer[24];
                // The longest form, "hex(ffffffff):", has 14 characters and fits the buffer.
                std::snprintf(buffer, sizeof(buffer), "hex(%x):", value.type);
                out += buffer;
                AppendHexBytes(out, value.data);
            }
            out += '\n';
        }
        // A blank line ends each key block.
        out += '\n';
    }
    // Children follow in the order they were added, each under a path built from its parent's.
    for (const auto& child : key.Children())
        SerializeKey(out, child, path + '\\' + child.name);
}

// Reads a quoted text starting at s[i] == '"'; i ends behind the closing quote.
bool ParseQuoted(std::string_view s, size_t& i, std::string& text) {
    if (i >= s.size() || s[i] != '"')
        return false;
    ++i;
    text.clear();
    while (i < s.size()) {
        char c = s[i++];
        if (c == '"')
            return true;
        // A backslash takes the next character as it is. A backslash at the very end fails, and so
        // does a text with no closing quote.
        if (c == '\\') {
            if (i >= s.size())
                return false;
            c = s[i++];
        }
        text += c;
    }
    return false;
}

// Accepts pairs of hex digits separated by commas, with blanks around them: " 0a , ff" gives 0x0a
// and 0xff. A single digit, a trailing comma or any other separator fails. An empty list gives no
// bytes and succeeds.
bool ParseHexList(std::string_view s, std::vector<uint8_t>& data) {
    data.clear();
    const std::string_view list = TrimView(s);
    size_t i = 0;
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

bool ParseValueData(std::string_view s, RegistryHive::Value& value) {
    if (!s.empty() && s[0] == '"') {
        size_t i = 0;
        std::string text;
        // The quoted text must be all of the data; anything but space after the closing quote
        // fails.
        if (!ParseQuoted(s, i, text) || !TrimView(s.substr(i)).empty())
            return false;
        value.type = RegistryHive::kString;
        value.data.assign(text.begin(), text.end());
        // The stored string carries its zero terminator, which IsPlainString requires when the
        // value is written out again.
        value.data.push_back(0);
        return true;
    }
    if (s.compare(0, 6, "dword:") == 0) {
        const std::string_view digits = TrimView(s.substr(6));
        // More than 8 digits cannot fit in 32 bits, so they are refused rather than wrapped.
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
        value.data.resize(4);
        PutLe32(value.data.data(), v);
        return true;
    }
    if (s.compare(0, 4, "hex:") == 0) {
        value.type = RegistryHive::kBinary;
        return ParseHexList(s.substr(4), value.data);
    }
    if (s.compare(0, 4, "hex(") == 0) {
        const size_t close = s.find("):", 4);
        // The type takes 1 to 8 hex digits between the parentheses: close at 4 means none, and
        // close past 12 means more than 8. "hex(7):00" gives type 7 and one zero byte.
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
    // Year, month and day, a dash, then hour, minute and second, all zero-padded, so set-aside
    // copies sort by time.
    std::strftime(buffer, sizeof(buffer), "%Y%m%d-%H%M%S", &tm);
    return buffer;
}

std::unique_ptr<RegistryHive::Key> NewRoot() {
    auto root = std::make_unique<RegistryHive::Key>();
    root->name = kRootName;
    return root;
}

std::string SerializeTree(RegistryHive::Key& root) {
    // The header line the reader insists on, followed by a blank line.
    std::string out = "REGEDIT4\n\n";
    SerializeKey(out, root, kRootName);
    return out;
}

// Line breaks would end the line that names the key or value; other control characters are
// refused with them, as the file format cannot quote them.
bool IsStorableName(const std::string& name) {
    return std::none_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 32; });
}

std::vector<std::string> CheckedKeyPath(const std::string& keyPath) {
    std::vector<std::string> parts = SplitKeyPath(keyPath);
    // Checked before anything changes, so a refused path leaves the view and the queue as they
    // were.
    if (parts.size() > RegistryHive::kMaxKeyDepth)
        throw ERegistryError("A registry key is nested deeper than 512 levels.");
    for (const std::string& part : parts) {
        if (!IsStorableName(part))
            throw ERegistryError("A registry key name holds a control character.");
    }
    return parts;
}

void CheckValueName(const std::string& name) {
    if (!IsStorableName(name))
        throw ERegistryError("A registry value name holds a control character.");
}

// The key under which known values are kept: names ignore case, as in the tree.
std::string KnownName(const std::vector<std::string>& path, const std::string& name) {
    // Each key part is followed by a backslash and the name is marked with \x01: the path A, B and
    // the name X give "a\b\", then \x01, then "x".
    std::string key;
    for (const std::string& part : path)
        key += LowerText(part) + '\\';
    return key + '\x01' + LowerText(name);
}

// The known names at or below a key path.
void ForgetKnownBelow(std::map<std::string, RegistryHive::Value>& known,
                      const std::vector<std::string>& path) {
    // The trailing backslash makes the prefix end at a whole key name, so forgetting A leaves the
    // names under AB alone.
    std::string prefix;
    for (const std::string& part : path)
        prefix += LowerText(part) + '\\';
    // The names below the key sort together, right from the prefix on.
    auto end = known.lower_bound(prefix);
    while (end != known.end() && end->first.compare(0, prefix.size(), prefix) == 0)
        ++end;
    known.erase(known.lower_bound(prefix), end);
}

RegistryHive::Key* FindKeyIn(RegistryHive::Key& root, const std::vector<std::string>& path, size_t depth) {
    // Walks depth parts and stops at the first missing key, never creating one; depth 0 gives the
    // root.
    RegistryHive::Key* key = &root;
    for (size_t i = 0; i < depth && key != nullptr; ++i)
        key = key->Child(path[i], false);
    return key;
}

// Serialises the saves of all processes on one file: flock on a lock file beside it, released
// when the descriptor is closed (also when the process dies). A save takes milliseconds; a
// holder that does not let go within 10 s (a stopped process) makes the save fail instead of
// hanging this one.
class TFileLock {
  public:
    explicit TFileLock(const std::string& path)
        : fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        for (int tries = 0; fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0; ++tries) {
            // Any other error gives up at once. A busy lock is tried again every 10 ms, for up to
            // 1000 waits.
            if ((errno != EWOULDBLOCK && errno != EINTR) || tries >= 1000) {
                ::close(fd);
                fd = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~TFileLock() {
        if (fd >= 0)
            ::close(fd);
    }
    TFileLock(const TFileLock&) = delete;
    TFileLock& operator=(const TFileLock&) = delete;
    // False when the lock file could not be opened or the lock was not obtained in time.
    bool Held() const { return fd >= 0; }

  private:
    int fd;
};

}  // namespace

std::string RegistryHive::DefaultFilePath() {
    return UserSettingsFolder() + "/registry.reg";
}

// The root exists from the start, but the file is read only on the first call that needs the view.
RegistryHive::RegistryHive(std::string path) : filePath(std::move(path)), root(NewRoot()) {}

RegistryHive::~RegistryHive() = default;

bool RegistryHive::Parse(const std::string& text, Key& rootKey, int* badLines) {
    return ParseInto(text, &rootKey, badLines);
}

// Without a root the text is only checked: nothing is built.
bool RegistryHive::ParseInto(const std::string& text, Key* rootKey, int* badLines) {
    int bad = 0;
    // Join continuation lines (a trailing backslash); the joined ones are kept aside, the
    // others are read where they stand.
    std::vector<std::string_view> lines;
    // A deque keeps each joined string in place while more are added, so the views into them stay
    // valid; a vector could move them.
    std::deque<std::string> joined;
    std::string current;
    bool continued = false;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // A last line without its line break is read like any other: editors leave them.
        if (end == std::string::npos)
            end = text.size();
        std::string_view line(text.data() + start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (continued)
            line = TrimView(line);
        // A line starting with '[' is never joined to the next one.
        if (!line.empty() && line.back() == '\\' && TrimView(line).compare(0, 1, "[") != 0) {
            current += line.substr(0, line.size() - 1);
            continued = true;
            continue;
        }
        if (!continued) {
            lines.push_back(line);
            continue;
        }
        current += line;
        lines.push_back(joined.emplace_back(std::move(current)));
        current.clear();
        continued = false;
    }
    // A file that ends in the middle of a continuation loses the pending text and counts it as one
    // bad line.
    if (continued)
        ++bad;
    size_t i = 0;
    while (i < lines.size() && TrimView(lines[i]).empty())
        ++i;
    // Text whose first non-blank line is not REGEDIT4 is no hive, and badLines is then left
    // untouched.
    if (i >= lines.size() || TrimView(lines[i]) != "REGEDIT4")
        return false;
    ++i;
    Key* key = nullptr;
    bool inKey = false;
    for (; i < lines.size(); ++i) {
        const std::string_view line = TrimView(lines[i]);
        if (line.empty() || line[0] == ';')
            continue;
        if (line[0] == '[') {
            // Values below a key that cannot be read are skipped with it.
            key = nullptr;
            inKey = false;
            // A header without its closing ']' is bad. The value lines after it count as bad too,
            // because inKey stays false.
            if (line.back() != ']') {
                ++bad;
                continue;
            }
            std::vector<std::string> parts = SplitKeyPath(line.substr(1, line.size() - 2));
            // Deeper keys than the registry allows would make every walk over the tree deep.
            if (parts.empty() || !SameTextNoCase(parts[0], kRootName) || parts.size() - 1 > kMaxKeyDepth) {
                ++bad;
                continue;
            }
            inKey = true;
            // The first part must name the root, in any case, and the rest are created below it.
            // With no root to build, key stays null and the values are only checked.
            key = rootKey;
            for (size_t p = 1; p < parts.size() && key != nullptr; ++p)
                key = key->Child(parts[p], true);
            continue;
        }
        std::string name;
        size_t pos = 0;
        Value value;
        // A value line outside any readable key is bad.
        bool ok = inKey;
        if (ok && line[0] == '@') {
            pos = 1;
        } else if (ok) {
            ok = ParseQuoted(line, pos, name);
        }
        // Blanks may stand between the name and '='; the data after it is trimmed before it is
        // read.
        while (ok && pos < line.size() && line[pos] == ' ')
            ++pos;
        ok = ok && pos < line.size() && line[pos] == '=' &&
             ParseValueData(TrimView(line.substr(pos + 1)), value);
        if (!ok) {
            ++bad;
            continue;
        }
        if (key != nullptr)
            key->Set(name, value);
    }
    if (badLines != nullptr)
        *badLines = bad;
    return true;
}

void RegistryHive::Apply(Key& rootKey, const Change& change) {
    // Creating and setting build any missing keys along the path. The deletes only walk existing
    // keys and do nothing when one is missing. Each kind leaves the same tree when applied again,
    // so replaying the queue on a view that already holds some of the changes gives the same
    // result.
    const bool create = change.kind == Change::Kind::kCreateKey || change.kind == Change::Kind::kSetValue;
    const bool parentOnly = change.kind == Change::Kind::kDeleteKey;
    if (parentOnly && change.path.empty())
        return;
    Key* key = &rootKey;
    // A key deletion walks to the parent, which then removes the last part as its child. An empty
    // path, which is the root, is left alone.
    const size_t depth = parentOnly ? change.path.size() - 1 : change.path.size();
    for (size_t i = 0; i < depth && key != nullptr; ++i)
        key = key->Child(change.path[i], create);
    if (key == nullptr)
        return;
    switch (change.kind) {
        case Change::Kind::kCreateKey:
            break;
        case Change::Kind::kSetValue:
            key->Set(change.name, change.value);
            break;
        case Change::Kind::kDeleteValue:
            key->RemoveValue(change.name);
            break;
        case Change::Kind::kDeleteKey:
            key->RemoveChild(change.path.back());
            break;
    }
}

RegistryHive::Stamp RegistryHive::StampOf(const std::string& path) {
    Stamp stamp;
    struct stat st {};
    // A missing or unreachable file gives a stamp with only exists left false.
    if (::stat(path.c_str(), &st) != 0)
        return stamp;
    stamp.exists = true;
    stamp.device = st.st_dev;
    stamp.inode = st.st_ino;
    stamp.size = st.st_size;
    // Nanoseconds in one number: 12 s and 5 ns give 12000000005.
    stamp.modified = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return stamp;
}

void RegistryHive::ReadView() {
    loaded = true;
    // Taken before reading: a file replaced meanwhile differs from it and is read again.
    viewStamp = StampOf(filePath);
    root = NewRoot();
    // A missing file counts as whole, because the empty view holds everything the file holds.
    viewIsWholeFile = !FileExists(filePath);
    std::string text;
    // A file that cannot be read or exceeds kMaxHiveBytes gives an empty view that is not whole. A
    // save must then read the file again instead of overwriting it.
    if (viewIsWholeFile || !ReadWholeFile(filePath, text, nullptr, kMaxHiveBytes))
        return;
    int bad = 0;
    if (!Parse(text, *root, &bad))
        root = NewRoot();  // not a hive: none of it is taken
    else
        viewIsWholeFile = bad == 0;
}

void RegistryHive::EnsureLoaded() {
    // The file is read once here; later changes by other processes come in only through Refresh or
    // a merging save.
    if (!loaded)
        ReadView();
}

void RegistryHive::Refresh() {
    std::lock_guard<std::mutex> guard(lock);
    // The view already holds the file and this process's changes on top.
    if (loaded && StampOf(filePath) == viewStamp)
        return;
    ReadView();
    // This process's unsaved changes go on top of the fresh view again.
    for (const Change& change : changes)
        Apply(*root, change);
}

// Applied at once so reads see it, and queued so Refresh and Save can replay it.
void RegistryHive::Record(Change change) {
    Apply(*root, change);
    changes.push_back(std::move(change));
}

void RegistryHive::CreateKey(const std::string& keyPath) {
    std::lock_guard<std::mutex> guard(lock);
    EnsureLoaded();
    Change change;
    change.kind = Change::Kind::kCreateKey;
    change.path = CheckedKeyPath(keyPath);
    // Opening a key that is there already is nothing to save.
    if (FindKeyIn(*root, change.path, change.path.size()) == nullptr)
        Record(std::move(change));
}

void RegistryHive::SetValue(const std::string& keyPath, const std::string& name, const Value& value) {
    std::lock_guard<std::mutex> guard(lock);
    EnsureLoaded();
    Change change;
    change.kind = Change::Kind::kSetValue;
    change.path = CheckedKeyPath(keyPath);
    CheckValueName(name);
    // The first write of a name is always recorded; a later one only when it differs from the
    // value last read or written. Example: GetValue reads dword 5, then SetValue with 5 queues
    // nothing.
    const auto [seen, added] = known.try_emplace(KnownName(change.path, name), value);
    if (!added) {
        if (seen->second == value)
            return;
        seen->second = value;
    }
    change.name = name;
    change.value = value;
    Record(std::move(change));
}

bool RegistryHive::GetValue(const std::string& keyPath, const std::string& name, Value& value) {
    std::lock_guard<std::mutex> guard(lock);
    EnsureLoaded();
    // An unchecked split: a name holding a control character is simply not found, and nothing is
    // thrown.
    const std::vector<std::string> path = SplitKeyPath(keyPath);
    Key* key = FindKeyIn(*root, path, path.size());
    if (key == nullptr)
        return false;
    Value* found = key->FindValue(name);
    if (found == nullptr)
        return false;
    value = *found;
    // Remembered, so writing the same value back queues nothing.
    known[KnownName(path, name)] = value;
    return true;
}

bool RegistryHive::KeyHoldsAnything(const std::string& keyPath) {
    std::lock_guard<std::mutex> guard(lock);
    EnsureLoaded();
    const std::vector<std::string> path = SplitKeyPath(keyPath);
    const Key* key = FindKeyIn(*root, path, path.size());
    // A key counts as holding something when it has any value or any child key, even an empty
    // child.
    return key != nullptr && (!key->Values().empty() || !key->Children().empty());
}

void RegistryHive::NoteUnreadValue(const std::string& keyPath, const std::string& name,
                                   const Value& fallback) {
    std::lock_guard<std::mutex> guard(lock);
    EnsureLoaded();
    const std::vector<std::string> path = SplitKeyPath(keyPath);
    Key* key = FindKeyIn(*root, path, path.size());
    // Only for a value that exists: the fallback becomes its known value. A later SetValue of that
    // same fallback then queues nothing, and the stored value stays in the file.
    if (key != nullptr && key->FindValue(name) != nullptr)
        known[KnownName(path, name)] = fallback;
}

void RegistryHive::DeleteValue(const std::string& keyPath, const std::string& name) {
    std::lock_guard<std::mutex> guard(lock);
    EnsureLoaded();
    Change change;
    change.kind = Change::Kind::kDeleteValue;
    change.path = CheckedKeyPath(keyPath);
    CheckValueName(name);
    // Recorded even when no such value exists. Forgetting the known value makes a later SetValue
    // of the same name queue a change.
    known.erase(KnownName(change.path, name));
    change.name = name;
    Record(std::move(change));
}

void RegistryHive::DeleteKey(const std::string& keyPath) {
    std::lock_guard<std::mutex> guard(lock);
    EnsureLoaded();
    Change change;
    change.kind = Change::Kind::kDeleteKey;
    change.path = CheckedKeyPath(keyPath);
    // The root cannot be deleted, so the empty path is ignored.
    if (change.path.empty())
        return;
    // The known values of the whole subtree are forgotten, so writing them again is recorded.
    ForgetKnownBelow(known, change.path);
    Record(std::move(change));
}

std::string RegistryHive::Serialize() {
    std::lock_guard<std::mutex> guard(lock);
    EnsureLoaded();
    return SerializeTree(*root);
}

bool RegistryHive::HasUnsavedChanges() {
    std::lock_guard<std::mutex> guard(lock);
    return !changes.empty();
}

bool RegistryHive::Save() {
    std::lock_guard<std::mutex> guard(lock);
    // With nothing queued, the file is not touched.
    if (changes.empty())
        return true;
    if (SaveChanges())
        return true;
    // What could not be written is gone: the view shows what the file holds, and writing
    // those values again is a change again.
    for (const Change& change : changes) {
        if (change.kind == Change::Kind::kSetValue)
            known.erase(KnownName(change.path, change.name));
    }
    changes.clear();
    ReadView();
    return false;
}

bool RegistryHive::SaveChanges() {
    // The folder is made first, because the lock file sits beside the settings file.
    if (!MakeDirectories(ParentDirectory(filePath)))
        return false;
    TFileLock fileLock(filePath + ".lock");
    if (!fileLock.Held())
        return false;
    // Nobody has saved since the view was read whole: the view is the file with the changes.
    if (viewIsWholeFile && StampOf(filePath) == viewStamp)
        return WriteView();
    // Read-modify-write under the lock: what others saved since this view was read stays.
    auto merged = NewRoot();
    if (FileExists(filePath)) {
        std::string text;
        // A file that cannot be read is not replaced: everything in it would be lost.
        std::string problem;
        if (!ReadWholeFile(filePath, text, &problem, kMaxHiveBytes)) {
            // The reason given by ReadWholeFile goes to standard error.
            std::fprintf(stderr, "Quillwave: %s The settings are not saved.\n", problem.c_str());
            return false;
        }
        int bad = 0;
        const bool isHive = Parse(text, *merged, &bad);
        if (!isHive)
            merged = NewRoot();
        // Only text that would be lost is set aside: a blank file counts as no loss, while a hive
        // with bad lines does.
        if ((!isHive && !TrimText(text).empty()) || bad > 0) {
            // Keep what cannot be read for the user before the file is replaced.
            setAsidePath = filePath + ".damaged-" + Timestamp();
            if (!WriteFileAtomically(setAsidePath, text))
                setAsidePath.clear();
            // kept and close wrap the copy's path in the message, or stay empty when there is no
            // copy.
            const char* kept = setAsidePath.empty() ? "" : " (kept as ";
            const char* close = setAsidePath.empty() ? "" : ")";
            if (isHive) {
                std::fprintf(stderr,
                             "Quillwave: some lines of the settings file %s could not be read%s%s%s.\n",
                             filePath.c_str(), kept, setAsidePath.c_str(), close);
            } else {
                std::fprintf(stderr,
                             "Quillwave: the settings file %s could not be read%s%s%s; starting with default "
                             "settings.\n",
                             filePath.c_str(), kept, setAsidePath.c_str(), close);
            }
        }
    }
    // Applied last, so for the same names this process's changes win over what others saved.
    for (const Change& change : changes)
        Apply(*merged, change);
    // The merged tree becomes the view, now holding the other processes' changes too.
    root = std::move(merged);
    return WriteView();
}

bool RegistryHive::WriteView() {
    const std::string text = SerializeTree(*root);
    // Never leave a file that the reader would not take back whole.
    int bad = 0;
    // ParseInto without a root only checks the text, and a single bad line ends the save before
    // the file is touched.
    if (!ParseInto(text, nullptr, &bad) || bad > 0 || !WriteFileAtomically(filePath, text))
        return false;
    // Still under the file lock: nobody else has written since.
    viewStamp = StampOf(filePath);
    viewIsWholeFile = true;
    // The queue is cleared only after a successful write; on failure it is left for Save to
    // handle.
    changes.clear();
    return true;
}
