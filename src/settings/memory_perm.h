// Settings held in memory only: a snapshot of an object's settings to put back later. Values
// are typed as in the registry (integers and booleans share one type, a double is 8 binary
// bytes), so whatever reads back from the registry reads back from here.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "settings/perm.h"

class TMemoryPerm : public TPerm {
  public:
    void WriteInteger(const std::string& name, int32_t value) override;
    void WriteFloat(const std::string& name, double value) override;
    void WriteBool(const std::string& name, bool value) override;
    void WriteString(const std::string& name, const std::string& value) override;
    void WriteBinary(const std::string& name, const void* data, int size) override;

    int32_t ReadInteger(const std::string& name, int32_t defaultValue) override;
    double ReadFloat(const std::string& name, double defaultValue) override;
    bool ReadBool(const std::string& name, bool defaultValue) override;
    std::string ReadString(const std::string& name, const std::string& defaultValue) override;
    bool ReadBinary(const std::string& name, void* buffer, int size) override;

    void Descend(const std::string& name) override;
    void Ascend() override;
    void Close() override {}

    // The same values under the same names.
    bool operator==(const TMemoryPerm& other) const { return values == other.values; }

  private:
    using TValue = std::variant<uint32_t, std::string, std::vector<uint8_t>>;
    std::string KeyOf(const std::string& name) const;
    template <typename T>
    const T* Find(const std::string& name) const;

    // Levels and names ignore case, as in the other stores.
    std::map<std::string, TValue> values;
    std::string currentPath;
    std::vector<std::string> levels;
};
