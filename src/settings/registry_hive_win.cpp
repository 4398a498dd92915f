/*
 * Implements the hive on Windows by calling the registry API directly, so each write or delete
 * takes effect at once and Refresh, Save and HasUnsavedChanges have nothing to do. Each public
 * call turns the relative key path into a path below HKEY_CURRENT_USER through KeyPath, which
 * checks the names and puts the hive's base key in front, then opens that key through TKey for
 * just that call. Strings are converted between the callers' UTF-8 and the registry's UTF-16. The
 * known map, guarded by lock, holds the last value read or written under each key and name, so
 * SetValue can skip values this process already has.
 */
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "core/text_util.h"
#include "os/atomic_file.h"
#include "os/wide_text_win.h"
#include "settings/registry_hive.h"

// On Windows the hive is the registry itself below HKEY_CURRENT_USER. A hive given a path of
// its own (tests, a second user's settings) keeps its keys below a key of that path's own, and
// leaves a note in the file saying where; it starts empty when the file does not exist yet.
struct RegistryHive::Key {};
struct RegistryHive::Change {};

namespace {

// The path DefaultFilePath gives. A hive with this path works on HKEY_CURRENT_USER itself, with no
// base key and no file.
const char kUserRegistry[] = "HKEY_CURRENT_USER";

// Only bytes below 0x20 and 0x7f are rejected; bytes from 0x80 up, as in multi-byte UTF-8, pass.
void CheckName(const std::string& name) {
    for (const unsigned char c : name) {
        if (c < 0x20 || c == 0x7f)
            throw ERegistryError("A registry name cannot hold control characters");
    }
}

// The hash mixes in each byte of the absolute path, an XOR then a multiply kept to 64 bits, so
// different spellings of one file reach the same key. It is written as 16 lowercase hex digits.
std::wstring BaseKey(const std::string& filePath) {
    if (filePath == kUserRegistry)
        return L"";
    uint64_t hash = 14695981039346656037ull;
    for (const unsigned char c : AbsolutePath(filePath)) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    char id[17];
    std::snprintf(id, sizeof id, "%016llx", static_cast<unsigned long long>(hash));
    return L"Software\\Brassmoor\\Quillwave Hives\\" + WideText(id);
}

// Owns one open handle below HKEY_CURRENT_USER and closes it when it goes out of scope. Copying is
// deleted so a handle is never closed twice. When opening or creating fails, key stays null and
// error holds the status so callers can report it.
class TKey {
  public:
    TKey(const std::wstring& path, REGSAM access, bool create) {
        const LSTATUS status = create ? ::RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0,
                                                          access, nullptr, &key, nullptr)
                                      : ::RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, access, &key);
        error = static_cast<DWORD>(status);
        if (status != ERROR_SUCCESS)
            key = nullptr;
    }
    ~TKey() {
        if (key != nullptr)
            ::RegCloseKey(key);
    }
    TKey(const TKey&) = delete;
    TKey& operator=(const TKey&) = delete;
    HKEY key = nullptr;
    DWORD error = ERROR_SUCCESS;
};

}  // namespace

std::string RegistryHive::DefaultFilePath() {
    return kUserRegistry;
}

// A separate hive whose file is missing starts empty: the tree left under its base key from before
// is deleted, and the file is written as a note naming that key. When the file exists, the keys
// already under the base key are kept.
RegistryHive::RegistryHive(std::string path) : filePath(std::move(path)) {
    const std::wstring base = BaseKey(filePath);
    if (base.empty() || FileExists(filePath))
        return;
    ::RegDeleteTreeW(HKEY_CURRENT_USER, base.c_str());
    WriteFileAtomically(filePath, "REGEDIT4\r\n\r\n; Kept in the registry under HKEY_CURRENT_USER\\" +
                                      Utf8Text(base) + "\r\n");
}

RegistryHive::~RegistryHive() = default;

namespace {

// Leading backslashes are dropped, and each part is checked by CheckName, which throws
// ERegistryError. For example "\\App\\Ui" becomes "App\\Ui", and for a separate hive it becomes
// base plus "\\App\\Ui". An empty path names the base key itself.
std::wstring KeyPath(const std::string& filePath, const std::string& keyPath) {
    size_t first = keyPath.find_first_not_of('\\');
    const std::string relative = first == std::string::npos ? std::string() : keyPath.substr(first);
    for (size_t start = 0; start <= relative.size();) {
        const size_t end = relative.find('\\', start);
        CheckName(relative.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    const std::wstring base = BaseKey(filePath);
    if (base.empty())
        return WideText(relative);
    return relative.empty() ? base : base + L"\\" + WideText(relative);
}

// The key under which known values are kept: names ignore case, as in the registry.
std::string KnownName(const std::wstring& keyPath, const std::string& name) {
    // The key path and the value name are lowercased and joined with "\\" and a 0x01 byte. Because
    // that byte cannot appear in a checked name, DeleteKey can find every entry under a key by its
    // prefix.
    return LowerText(Utf8Text(keyPath)) + "\\\x01" + LowerText(name);
}

}  // namespace

// Opening with create makes the key if it is absent; the handle is then closed straight away.
void RegistryHive::CreateKey(const std::string& keyPath) {
    // A key that cannot be created is not reported here: writes to it fail, reads give defaults.
    TKey key(KeyPath(filePath, keyPath), KEY_READ, true);
}

void RegistryHive::SetValue(const std::string& keyPath, const std::string& name, const Value& value) {
    CheckName(name);
    const std::wstring path = KeyPath(filePath, keyPath);
    // What this process last read or wrote is no change of its own: another process's value stays.
    const std::string knownName = KnownName(path, name);
    {
        std::lock_guard<std::mutex> guard(lock);
        const auto seen = known.find(knownName);
        if (seen != known.end() && seen->second == value)
            return;
    }
    TKey key(path, KEY_SET_VALUE, true);
    if (key.key == nullptr)
        throw ERegistryError(SystemErrorText(key.error));
    std::vector<uint8_t> bytes = value.data;
    // Only the bytes up to the first zero are taken as text. For example "ab" followed by a zero,
    // 3 bytes, becomes 6 bytes of UTF-16 with the terminator included, since c_str supplies it.
    if (value.type == kString && !bytes.empty()) {
        // Our texts are UTF-8; the registry keeps UTF-16 with its terminating zero.
        const std::string text(reinterpret_cast<const char*>(bytes.data()),
                               strnlen(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        const std::wstring wide = WideText(text);
        bytes.resize((wide.size() + 1) * sizeof(wchar_t));
        std::memcpy(bytes.data(), wide.c_str(), bytes.size());
    }
    const LSTATUS status =
        ::RegSetValueExW(key.key, WideText(name).c_str(), 0, value.type,
                         bytes.empty() ? nullptr : bytes.data(), static_cast<DWORD>(bytes.size()));
    if (status != ERROR_SUCCESS)
        throw ERegistryError(SystemErrorText(static_cast<DWORD>(status)));
    std::lock_guard<std::mutex> guard(lock);
    // Recorded only after the registry accepted the write, so a failed write is tried again the
    // next time.
    known[knownName] = value;
}

bool RegistryHive::GetValue(const std::string& keyPath, const std::string& name, Value& value) {
    try {
        CheckName(name);
        const std::wstring path = KeyPath(filePath, keyPath);
        TKey key(path, KEY_QUERY_VALUE, false);
        if (key.key == nullptr)
            return false;
        const std::wstring wideName = WideText(name);
        DWORD type = 0;
        DWORD size = 0;
        // The first query only gets the size; the second fills a buffer of that size and may
        // report a smaller size, which the resize then applies.
        if (::RegQueryValueExW(key.key, wideName.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
            return false;
        std::vector<uint8_t> bytes(size);
        if (::RegQueryValueExW(key.key, wideName.c_str(), nullptr, &type,
                               bytes.empty() ? nullptr : bytes.data(), &size) != ERROR_SUCCESS)
            return false;
        bytes.resize(size);
        // UTF-16 text, cut at its first zero, goes back to UTF-8 with one trailing zero. It is
        // reported as kString even when it was REG_EXPAND_SZ, which matches what SetValue writes.
        if ((type == REG_SZ || type == REG_EXPAND_SZ) && !bytes.empty()) {
            std::wstring wide(bytes.size() / sizeof(wchar_t), L'\0');
            std::memcpy(wide.data(), bytes.data(), wide.size() * sizeof(wchar_t));
            wide.resize(wcsnlen(wide.c_str(), wide.size()));
            const std::string text = Utf8Text(wide);
            bytes.assign(text.begin(), text.end());
            bytes.push_back(0);
            type = REG_SZ;
        }
        value.type = type;
        value.data = std::move(bytes);
        std::lock_guard<std::mutex> guard(lock);
        known[KnownName(path, name)] = value;
        return true;
    } catch (const ERegistryError&) {
        return false;
    }
}

bool RegistryHive::KeyHoldsAnything(const std::string& keyPath) {
    try {
        TKey key(KeyPath(filePath, keyPath), KEY_QUERY_VALUE, false);
        DWORD subKeys = 0;
        DWORD values = 0;
        return key.key != nullptr &&
               ::RegQueryInfoKeyW(key.key, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values,
                                  nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS &&
               (subKeys > 0 || values > 0);
    } catch (const ERegistryError&) {
        return false;
    }
}

// Only a value that exists is noted. The fallback then replaces what GetValue just recorded, so a
// later SetValue of the fallback returns early and leaves the stored value alone.
void RegistryHive::NoteUnreadValue(const std::string& keyPath, const std::string& name,
                                   const Value& fallback) {
    Value stored;
    if (!GetValue(keyPath, name, stored))
        return;
    std::lock_guard<std::mutex> guard(lock);
    known[KnownName(KeyPath(filePath, keyPath), name)] = fallback;
}

void RegistryHive::DeleteValue(const std::string& keyPath, const std::string& name) {
    CheckName(name);
    const std::wstring path = KeyPath(filePath, keyPath);
    TKey key(path, KEY_SET_VALUE, false);
    if (key.key != nullptr)
        ::RegDeleteValueW(key.key, WideText(name).c_str());
    std::lock_guard<std::mutex> guard(lock);
    // Forgetting the value means a later SetValue with the same contents is written again.
    known.erase(KnownName(path, name));
}

void RegistryHive::DeleteKey(const std::string& keyPath) {
    const std::wstring path = KeyPath(filePath, keyPath);
    ::RegDeleteTreeW(HKEY_CURRENT_USER, path.c_str());
    ::RegDeleteKeyW(HKEY_CURRENT_USER, path.c_str());
    const std::string prefix = LowerText(Utf8Text(path)) + "\\";
    std::lock_guard<std::mutex> guard(lock);
    std::erase_if(known,
                  [&](const auto& entry) { return entry.first.compare(0, prefix.size(), prefix) == 0; });
}

// Every write reaches the registry at once; there is no view to refresh or save.
void RegistryHive::Refresh() {}

// Returns true whenever it is called, since each write or delete was already sent to the registry
// when it was made.
bool RegistryHive::Save() {
    return true;
}

bool RegistryHive::HasUnsavedChanges() {
    return false;
}
