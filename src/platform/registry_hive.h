// The per-user registry: typed values in nested keys below HKEY_CURRENT_USER, kept in one
// REGEDIT4 text file and shared by every store of the process.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class RegistryHive {
  public:
    enum ValueType : uint32_t { kString = 1, kBinary = 3, kDword = 4 };
    struct Value {
        uint32_t type = kBinary;
        std::vector<uint8_t> data;
    };

    // The hive of this process, on DefaultFilePath() unless a path was set before first use.
    static RegistryHive& Instance();
    // Points the process hive at another file and forgets what it held (tests, other users).
    static void UseFileForProcess(const std::string& path);
    // $XDG_CONFIG_HOME/quillwave/registry.reg, or ~/.config/quillwave/registry.reg.
    static std::string DefaultFilePath();

    explicit RegistryHive(std::string filePath);
    ~RegistryHive();
    RegistryHive(const RegistryHive&) = delete;
    RegistryHive& operator=(const RegistryHive&) = delete;

    // Key paths are relative to HKEY_CURRENT_USER, parts separated by backslashes; names are
    // compared without regard to case and keep the case they were first written in.
    void CreateKey(const std::string& keyPath);
    void SetValue(const std::string& keyPath, const std::string& name, const Value& value);
    bool GetValue(const std::string& keyPath, const std::string& name, Value& value);

    // Writes the file (atomically) when something changed since the last save; returns false
    // when it could not be written.
    bool Save();

    const std::string& FilePath() const { return filePath; }
    // Where a damaged file was moved to when it was loaded, or empty.
    const std::string& SetAsideFile() const { return setAsidePath; }

    // The REGEDIT4 text of the hive and its reverse; Parse returns false on damaged text.
    struct Key;
    std::string Serialize();
    static bool Parse(const std::string& text, Key& root);

  private:
    void EnsureLoaded();
    Key* FindKey(const std::string& keyPath, bool create);

    std::string filePath;
    std::string setAsidePath;
    std::unique_ptr<Key> root;
    bool loaded = false;
    bool dirty = false;
    std::mutex lock;
};
