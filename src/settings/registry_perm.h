// Settings as values of keys in the per-user registry hive.
#pragma once

#include <string>
#include <vector>

#include "settings/perm.h"

class RegistryHive;

// Implements TPerm on top of a RegistryHive, whose key and value handling lives in that class.
class TRegistryPerm : public TPerm {
  public:
    // keyPath is absolute below HKEY_CURRENT_USER ("\SOFTWARE\Brassmoor\Quillwave"); the key is
    // created when missing.
    explicit TRegistryPerm(const std::string& keyPath);
    // Only a reference to hive is kept, so the hive must outlive this store.
    TRegistryPerm(RegistryHive& hive, const std::string& keyPath);
    // Saves the hive but cannot report failure; call Close to learn whether the save worked.
    ~TRegistryPerm() override;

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
    bool HoldsLevel(const std::string& name) override;
    void Close() override;

    const std::string& CurrentPath() const { return currentPath; }

  private:
    void WriteDword(const std::string& name, uint32_t value);
    // value holds the caller's default on entry.
    bool ReadDword(const std::string& name, uint32_t& value);
    // Shared by ReadBinary and ReadFloat; it notes nothing on failure.
    bool ReadBinaryValue(const std::string& name, void* buffer, int size);

    RegistryHive& hive;
    // The backslash-joined path of the current level, where every read and write goes.
    std::string currentPath;
    // Parent paths, one for each Descend not yet undone by Ascend; the last entry is where Ascend
    // returns.
    std::vector<std::string> levels;
};
