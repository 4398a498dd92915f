/*
 * Keeps every value in one map, under a key built from the current level path and the lower-case
 * name. Only three kinds are stored: integers and booleans as uint32_t, strings, and byte vectors,
 * with a double written as its raw bytes. A read takes the value only when the key holds the kind
 * asked for. Any other kind gives the default, as a missing key does.
 */
#include "settings/memory_perm.h"

#include <cstring>

#include "core/engine_error.h"
#include "core/text_util.h"

std::string TMemoryPerm::KeyOf(const std::string& name) const {
    // A separator no name holds keeps "A" + "BC" apart from "AB" + "C".
    return currentPath + '\x01' + LowerText(name);
}

template <typename T>
const T* TMemoryPerm::Find(const std::string& name) const {
    const auto found = values.find(KeyOf(name));
    // std::get_if yields null for another kind, so a name written by WriteString reads back from
    // ReadInteger as the default.
    return found != values.end() ? std::get_if<T>(&found->second) : nullptr;
}

void TMemoryPerm::WriteInteger(const std::string& name, int32_t value) {
    // The cast round-trips: -1 is kept as 4294967295, and ReadInteger turns it back into -1.
    values[KeyOf(name)] = static_cast<uint32_t>(value);
}

void TMemoryPerm::WriteFloat(const std::string& name, double value) {
    // Stored as binary, so ReadBinary with sizeof(double) bytes reads it too. ReadFloat likewise
    // reads any binary value of that length as a double.
    WriteBinary(name, &value, sizeof(value));
}

void TMemoryPerm::WriteBool(const std::string& name, bool value) {
    values[KeyOf(name)] = static_cast<uint32_t>(value ? 1 : 0);
}

void TMemoryPerm::WriteString(const std::string& name, const std::string& value) {
    values[KeyOf(name)] = value;
}

void TMemoryPerm::WriteBinary(const std::string& name, const void* data, int size) {
    std::vector<uint8_t> bytes;
    // A size of zero or less stores an empty vector.
    if (size > 0) {
        const auto* p = static_cast<const uint8_t*>(data);
        bytes.assign(p, p + size);
    }
    values[KeyOf(name)] = std::move(bytes);
}

int32_t TMemoryPerm::ReadInteger(const std::string& name, int32_t defaultValue) {
    const uint32_t* v = Find<uint32_t>(name);
    return v != nullptr ? static_cast<int32_t>(*v) : defaultValue;
}

double TMemoryPerm::ReadFloat(const std::string& name, double defaultValue) {
    double value = 0.0;
    return ReadBinary(name, &value, sizeof(value)) ? value : defaultValue;
}

bool TMemoryPerm::ReadBool(const std::string& name, bool defaultValue) {
    const uint32_t* v = Find<uint32_t>(name);
    return v != nullptr ? *v != 0 : defaultValue;
}

std::string TMemoryPerm::ReadString(const std::string& name, const std::string& defaultValue) {
    const std::string* v = Find<std::string>(name);
    return v != nullptr ? *v : defaultValue;
}

bool TMemoryPerm::ReadBinary(const std::string& name, void* buffer, int size) {
    const std::vector<uint8_t>* v = Find<std::vector<uint8_t>>(name);
    // The stored length must equal size; a buffer of any other size gets nothing.
    if (v == nullptr || size < 0 || v->size() != static_cast<size_t>(size))
        return false;
    // memcpy is skipped for an empty value, so buffer may then be null.
    if (size > 0)
        std::memcpy(buffer, v->data(), v->size());
    return true;
}

void TMemoryPerm::Descend(const std::string& name) {
    levels.push_back(currentPath);
    // Example: Descend("Win") at the top, then the name "Left", gives the key "\x02win\x01left".
    currentPath += '\x02' + LowerText(name);
}

void TMemoryPerm::Ascend() {
    if (levels.empty())
        throw EEngineError("Logic error in Ascend()");
    currentPath = levels.back();
    levels.pop_back();
}
