// An INI file with the rules of the profile functions: section and key names compared without
// regard to case, a new section appended at the end, a new key at the end of its section, an
// existing key changed in place, every other line kept.
#pragma once

#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

class EIniFileError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class IniFile {
  public:
    enum class Start { kLoadExisting, kEmpty };

    // kLoadExisting reads the file when it exists and throws EIniFileError with a sentence when
    // it exists but cannot be read (also a pipe, a device or more than 1 MiB);
    // kEmpty starts from nothing, so a save replaces the whole file.
    explicit IniFile(std::string fileName, Start start = Start::kLoadExisting);

    // The value (at most 2047 characters, one pair of enclosing quotes removed), or defaultValue
    // when the key is missing.
    std::string ReadString(const std::string& section, const std::string& key,
                           const std::string& defaultValue) const;
    // Throws EIniFileError "Unable to write to <file>" for names or values the format cannot hold.
    void WriteString(const std::string& section, const std::string& key, const std::string& value);

    // Writes the file atomically when it changed; throws EIniFileError "Unable to write to <file>".
    void Save();

    const std::string& FileName() const { return fileName; }

    static constexpr size_t kMaxValueLength = 2047;

  private:
    // A header line and the lines up to the next one; the first holds the lines before any
    // header and has none. Names are found through indexes, so a file of many keys is written
    // in time that grows with its size.
    struct Section {
        std::string header;
        std::vector<std::string> lines;
        // Lower-case key name -> its first line in lines.
        std::unordered_map<std::string, size_t> keys;
    };

    // The first section of that name, or null.
    const Section* FindSection(const std::string& name) const;
    Section* FindSection(const std::string& name);
    // The first line of the key in the section, or -1.
    static long FindKey(const Section& section, const std::string& key);
    void AddLine(std::string line);
    [[noreturn]] void FailWrite() const;

    std::string fileName;
    std::vector<Section> sections;
    // Lower-case section name -> the first section of that name.
    std::unordered_map<std::string, size_t> sectionIndex;
    bool dirty = false;
};
