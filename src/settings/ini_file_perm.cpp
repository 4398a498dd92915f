/*
 * Maps the typed settings calls onto one IniFile. The current level's name is the section, or
 * "Default" at the top. Every value is written as text: integers in decimal, floats through
 * FormatFixed6, booleans as 1 or 0, and binary through EncodeBinaryText. The file is loaded when
 * the store is made. It is written by Close, or by the destructor unless the store replaces the
 * file.
 */
#include "settings/ini_file_perm.h"

#include "core/engine_error.h"
#include "core/text_util.h"
#include "os/atomic_file.h"
#include "settings/binary_text.h"
#include "settings/ini_file.h"

TIniFilePerm::TIniFilePerm(const std::string& fileName, const std::string& section, Mode startMode)
    : mode(startMode), currentSection(section) {
    if (fileName.empty())
        return;
    try {
        file = std::make_unique<IniFile>(AbsolutePath(fileName), startMode == Mode::kReplace
                                                                     ? IniFile::Start::kEmpty
                                                                     : IniFile::Start::kLoadExisting);
    } catch (const std::exception&) {
        throw EPermIOError();
    }
}

TIniFilePerm::~TIniFilePerm() {
    // A replacing store commits only through Close, so an unfinished save leaves the old file.
    if (mode == Mode::kReplace)
        return;
    try {
        // A failing save is swallowed here, because a destructor must not throw.
        if (file)
            file->Save();
    } catch (const std::exception&) {
        // Callers that need to know use Close().
    }
}

void TIniFilePerm::Close() {
    File().Save();
}

IniFile& TIniFilePerm::File() {
    if (!file)
        throw EPermNotOpenError();
    return *file;
}

std::string TIniFilePerm::Section() const {
    return currentSection.empty() ? "Default" : currentSection;
}

void TIniFilePerm::WriteInteger(const std::string& name, int32_t value) {
    File().WriteString(Section(), name, std::to_string(value));
}

void TIniFilePerm::WriteFloat(const std::string& name, double value) {
    File().WriteString(Section(), name, FormatFixed6(value));
}

void TIniFilePerm::WriteBool(const std::string& name, bool value) {
    File().WriteString(Section(), name, value ? "1" : "0");
}

void TIniFilePerm::WriteString(const std::string& name, const std::string& value) {
    File().WriteString(Section(), name, value);
}

void TIniFilePerm::WriteBinary(const std::string& name, const void* data, int size) {
    File().WriteString(Section(), name, EncodeBinaryText(data, size));
}

int32_t TIniFilePerm::ReadInteger(const std::string& name, int32_t defaultValue) {
    int32_t value = 0;
    // A missing key or a value that is no integer returns defaultValue.
    return ParseInt32(File().ReadString(Section(), name, ""), value) ? value : defaultValue;
}

double TIniFilePerm::ReadFloat(const std::string& name, double defaultValue) {
    const std::string text = File().ReadString(Section(), name, "");
    double value = 0.0;
    // The empty check answers a missing key without calling ParseDouble.
    if (text.empty() || !ParseDouble(text, value))
        return defaultValue;
    return value;
}

bool TIniFilePerm::ReadBool(const std::string& name, bool defaultValue) {
    // Stored as an integer: 0 reads as false, any other integer as true, and text that is no
    // integer gives defaultValue.
    return ReadInteger(name, defaultValue ? 1 : 0) != 0;
}

std::string TIniFilePerm::ReadString(const std::string& name, const std::string& defaultValue) {
    return File().ReadString(Section(), name, defaultValue);
}

bool TIniFilePerm::ReadBinary(const std::string& name, void* buffer, int size) {
    // A missing key yields "", which has no length group, so DecodeBinaryText returns false.
    return DecodeBinaryText(File().ReadString(Section(), name, ""), buffer, size);
}

void TIniFilePerm::Descend(const std::string& name) {
    // Called only for its check, so a store without a file throws before the levels change.
    File();
    levels.push_back(currentSection);
    // Levels join with a blank: Descend("Main") then Descend("Pos") from the top gives the section
    // "Main Pos".
    currentSection = currentSection.empty() ? name : currentSection + " " + name;
}

void TIniFilePerm::Ascend() {
    // The same check as in Descend, made before the stack is touched.
    File();
    if (levels.empty())
        throw EEngineError("Logic error in Ascend()");
    currentSection = levels.back();
    levels.pop_back();
}
