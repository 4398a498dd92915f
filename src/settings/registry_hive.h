// The per-user registry: typed values in nested keys below HKEY_CURRENT_USER, kept in one
// REGEDIT4 text file that every process of the user shares.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

// A key or value name that the file cannot hold (a line break or another control character).
class ERegistryError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Each process holds a view of the file: what was on disk when the view was last read, with
// this process's unsaved changes on top. A save applies only those changes to the file as it
// is then, under a lock, so processes that save in turn never undo each other's work; for one
// value the last writer wins.
class RegistryHive {
  public:
    enum ValueType : uint32_t { kString = 1, kBinary = 3, kDword = 4 };
    // Levels below HKEY_CURRENT_USER, as the registry allows; deeper keys in the file are
    // skipped as lines that cannot be read.
    static constexpr size_t kMaxKeyDepth = 512;
    struct Value {
        uint32_t type = kBinary;
        std::vector<uint8_t> data;
        bool operator==(const Value&) const = default;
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
    // compared without regard to case and keep the case they were first written in. Names
    // with control characters, and keys deeper than kMaxKeyDepth, throw ERegistryError and
    // change nothing.
    void CreateKey(const std::string& keyPath);
    // A value equal to what this process last read or wrote under that name is no change of
    // its own: it is not saved, so what another process saved meanwhile stays.
    void SetValue(const std::string& keyPath, const std::string& name, const Value& value);
    bool GetValue(const std::string& keyPath, const std::string& name, Value& value);
    // The stored value could not be read (wrong type or size) and the reader goes on with
    // fallback in its place: writing fallback back later is no change either, so a default
    // the program did not choose never replaces what is stored.
    // Whether the key exists with a value or a sub-key in it.
    bool KeyHoldsAnything(const std::string& keyPath);
    void NoteUnreadValue(const std::string& keyPath, const std::string& name, const Value& fallback);
    void DeleteValue(const std::string& keyPath, const std::string& name);
    // Removes the key with its values and sub-keys.
    void DeleteKey(const std::string& keyPath);

    // Reads the file again, so the view shows what other processes saved meanwhile.
    void Refresh();
    // Applies this process's changes to the file. Returns false when that failed; the changes
    // are then dropped and the view is what the file holds.
    bool Save();
    bool HasUnsavedChanges();

    const std::string& FilePath() const { return filePath; }
    // Where the last damaged file was kept for the user when a save replaced it, or empty.
    const std::string& SetAsideFile() const { return setAsidePath; }

    struct Key;
    // The REGEDIT4 text of the view.
    std::string Serialize();
    // Reads REGEDIT4 text into root. False when the text is not a hive at all (no REGEDIT4
    // header); otherwise lines that cannot be read are skipped and counted in badLines.
    static bool Parse(const std::string& text, Key& root, int* badLines = nullptr);

  private:
    struct Change;
    static bool ParseInto(const std::string& text, Key* root, int* badLines);
    static void Apply(Key& root, const Change& change);
    void EnsureLoaded();
    void ReadView();
    void Record(Change change);
    bool SaveChanges();
    // Writes the view to the file, under the file lock.
    bool WriteView();

    std::string filePath;
    std::string setAsidePath;
    std::unique_ptr<Key> root;
    std::vector<Change> changes;
    // What this process last read or wrote under each value name (see SetValue).
    std::map<std::string, Value> known;
    bool loaded = false;
    // The file as it was when the view was read, so a store opened later re-reads only a file
    // that has changed since (saves replace the file, so its identity changes with each one).
    struct Stamp {
        bool exists = false;
        uint64_t device = 0, inode = 0;
        int64_t size = 0, modified = 0;
        bool operator==(const Stamp&) const = default;
    };
    static Stamp StampOf(const std::string& path);
    Stamp viewStamp;
    // The view was read from the whole file, nothing skipped (or there was none), so a save may
    // write it as it is while the file stays as it was.
    bool viewIsWholeFile = false;
    std::mutex lock;
};
