// Settings as sections and keys of an INI file; nested levels join their names with a blank.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "settings/perm.h"

class IniFile;

class TIniFilePerm : public TPerm {
  public:
    enum class Mode { kUpdate, kReplace };

    // An empty fileName gives a store without a file: every operation raises EPermNotOpenError.
    // kReplace starts from an empty file, so Close replaces the whole file at once; without
    // Close the old file stays as it was.
    TIniFilePerm(const std::string& fileName, const std::string& section, Mode mode = Mode::kUpdate);
    ~TIniFilePerm() override;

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
    void Close() override;

  private:
    IniFile& File();
    std::string Section() const;

    std::unique_ptr<IniFile> file;
    Mode mode;
    std::string currentSection;
    std::vector<std::string> levels;
};
