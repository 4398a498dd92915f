/*
 * Stores typed settings as values under one key path of a RegistryHive, with nested levels reached
 * by joining child names onto that path with a backslash. Writes encode each type into a Value:
 * integers and bools as 4-byte little-endian dwords, strings with a trailing NUL, floats and raw
 * data as binary. Reads check both the type and the length of what they find. A value that is
 * missing returns false or the caller's default. A value of the wrong shape is also passed to
 * NoteUnreadValue, encoded from that default. Descend and Ascend keep a stack of parent paths in
 * levels, and nothing reaches disk until the destructor or Close saves the hive.
 */
#include "settings/registry_perm.h"

#include <cstring>

#include "core/engine_error.h"
#include "core/little_endian.h"
#include "settings/registry_hive.h"

// Uses the process-wide hive from RegistryHive::Instance(); everything else is done by the
// two-argument constructor.
TRegistryPerm::TRegistryPerm(const std::string& keyPath) : TRegistryPerm(RegistryHive::Instance(), keyPath) {}

TRegistryPerm::TRegistryPerm(RegistryHive& h, const std::string& keyPath) : hive(h), currentPath(keyPath) {
    // A store opened now sees what other processes saved since the hive was last read.
    hive.Refresh();
    // Creating the key here means later reads and writes always address a key that exists.
    hive.CreateKey(currentPath);
}

// The result of Save is dropped here; only Close reports a failed save, by throwing.
TRegistryPerm::~TRegistryPerm() {
    hive.Save();
}

void TRegistryPerm::Close() {
    if (!hive.Save())
        throw EPermIOError();
}

namespace {

// Example: 1 becomes the bytes 01 00 00 00, which is what ReadDword expects back through GetLe32.
RegistryHive::Value DwordValue(uint32_t value) {
    RegistryHive::Value v;
    v.type = RegistryHive::kDword;
    v.data.resize(4);
    PutLe32(v.data.data(), value);
    return v;
}

// Example: "ab" is stored as three bytes, 'a' 'b' 0, so a stored string is never empty.
RegistryHive::Value StringValue(const std::string& value) {
    RegistryHive::Value v;
    v.type = RegistryHive::kString;
    v.data.assign(value.begin(), value.end());
    v.data.push_back(0);
    return v;
}

// A size of zero or below gives empty data and leaves data unread, so a null pointer is acceptable
// then.
RegistryHive::Value BinaryValue(const void* data, int size) {
    RegistryHive::Value v;
    v.type = RegistryHive::kBinary;
    if (size > 0) {
        const auto* bytes = static_cast<const uint8_t*>(data);
        v.data.assign(bytes, bytes + size);
    }
    return v;
}

}  // namespace

void TRegistryPerm::WriteDword(const std::string& name, uint32_t value) {
    hive.SetValue(currentPath, name, DwordValue(value));
}

// value is in-out: on a type or size mismatch its entry contents (the default) are what gets
// noted, and it is left unchanged on every false return.
bool TRegistryPerm::ReadDword(const std::string& name, uint32_t& value) {
    RegistryHive::Value v;
    if (!hive.GetValue(currentPath, name, v))
        return false;
    if (v.type != RegistryHive::kDword || v.data.size() != 4) {
        hive.NoteUnreadValue(currentPath, name, DwordValue(value));
        return false;
    }
    value = GetLe32(v.data.data());
    return true;
}

// The cast keeps the bit pattern: -1 is stored as 0xFFFFFFFF and ReadInteger casts it back to -1.
void TRegistryPerm::WriteInteger(const std::string& name, int32_t value) {
    WriteDword(name, static_cast<uint32_t>(value));
}

// The double's raw 8 bytes are stored as binary, and ReadFloat accepts only a value of exactly
// that size.
void TRegistryPerm::WriteFloat(const std::string& name, double value) {
    WriteBinary(name, &value, sizeof(value));
}

// ReadBool treats any nonzero dword as true, not just 1.
void TRegistryPerm::WriteBool(const std::string& name, bool value) {
    WriteDword(name, value ? 1 : 0);
}

void TRegistryPerm::WriteString(const std::string& name, const std::string& value) {
    hive.SetValue(currentPath, name, StringValue(value));
}

void TRegistryPerm::WriteBinary(const std::string& name, const void* data, int size) {
    hive.SetValue(currentPath, name, BinaryValue(data, size));
}

// A value that is there but cannot be read gives the default, which the hive notes (see
// RegistryHive::NoteUnreadValue); a missing value simply gives it.
int32_t TRegistryPerm::ReadInteger(const std::string& name, int32_t defaultValue) {
    // The default is converted first so that a mismatch notes the default's own bits.
    uint32_t v = static_cast<uint32_t>(defaultValue);
    return ReadDword(name, v) ? static_cast<int32_t>(v) : defaultValue;
}

double TRegistryPerm::ReadFloat(const std::string& name, double defaultValue) {
    double value = defaultValue;
    if (ReadBinaryValue(name, &value, sizeof(value)))
        return value;
    // Here the default's bytes are known (a caller's buffer may be smaller than it says).
    hive.NoteUnreadValue(currentPath, name, BinaryValue(&defaultValue, sizeof(defaultValue)));
    return defaultValue;
}

bool TRegistryPerm::ReadBool(const std::string& name, bool defaultValue) {
    uint32_t v = defaultValue ? 1 : 0;
    return ReadDword(name, v) ? v != 0 : defaultValue;
}

std::string TRegistryPerm::ReadString(const std::string& name, const std::string& defaultValue) {
    RegistryHive::Value v;
    if (!hive.GetValue(currentPath, name, v))
        return defaultValue;
    if (v.type != RegistryHive::kString || v.data.empty()) {
        hive.NoteUnreadValue(currentPath, name, StringValue(defaultValue));
        return defaultValue;
    }
    const auto* chars = reinterpret_cast<const char*>(v.data.data());
    // strnlen stops at the first NUL or at the end of the data, so an embedded NUL truncates the
    // result and a value without a terminator still yields all its bytes.
    return std::string(chars, strnlen(chars, v.data.size()));
}

bool TRegistryPerm::ReadBinary(const std::string& name, void* buffer, int size) {
    return ReadBinaryValue(name, buffer, size);
}

// Any failure returns false with the buffer untouched. A size of 0 matches only an empty binary
// value and copies nothing.
bool TRegistryPerm::ReadBinaryValue(const std::string& name, void* buffer, int size) {
    RegistryHive::Value v;
    if (size < 0 || !hive.GetValue(currentPath, name, v) || v.type != RegistryHive::kBinary ||
        v.data.size() != static_cast<size_t>(size)) {
        return false;
    }
    if (size > 0)
        std::memcpy(buffer, v.data.data(), v.data.size());
    return true;
}

// The parent is pushed only after CreateKey succeeds, so a throw leaves both currentPath and
// levels as they were.
void TRegistryPerm::Descend(const std::string& name) {
    const std::string path = currentPath + "\\" + name;
    hive.CreateKey(path);  // throws for a name the hive cannot hold, leaving the level as it was
    levels.push_back(currentPath);
    currentPath = path;
}

// Looks at a child key without creating it or changing the current level.
bool TRegistryPerm::HoldsLevel(const std::string& name) {
    return hive.KeyHoldsAnything(currentPath + "\\" + name);
}

// Each Ascend undoes exactly one Descend; calling it with no level to return to is a logic error.
void TRegistryPerm::Ascend() {
    if (levels.empty())
        throw EEngineError("Logic error in Ascend()");
    currentPath = levels.back();
    levels.pop_back();
    // Makes sure the restored key exists before it is used again.
    hive.CreateKey(currentPath);
}
