// Typed settings by name inside nested levels, over the registry hive or an INI file.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

class EPermError : public std::exception {
  public:
    const char* what() const noexcept override { return "Settings store error"; }
};
class EPermIOError : public EPermError {
  public:
    const char* what() const noexcept override { return "The settings could not be read or written"; }
};
class EPermNotOpenError : public EPermError {
  public:
    const char* what() const noexcept override { return "The settings store has no file"; }
};

// A window's or control's bounds, as the store keeps them.
struct TBounds {
    int32_t Left = 0;
    int32_t Top = 0;
    int32_t Width = 0;
    int32_t Height = 0;
};

class TPerm {
  public:
    virtual ~TPerm() = default;

    virtual void WriteInteger(const std::string& name, int32_t value) = 0;
    virtual void WriteFloat(const std::string& name, double value) = 0;
    virtual void WriteBool(const std::string& name, bool value) = 0;
    virtual void WriteString(const std::string& name, const std::string& value) = 0;
    virtual void WriteBinary(const std::string& name, const void* data, int size) = 0;
    void WritePosition(const std::string& controlName, const TBounds& bounds, bool withSize);

    virtual int32_t ReadInteger(const std::string& name, int32_t defaultValue) = 0;
    virtual double ReadFloat(const std::string& name, double defaultValue) = 0;
    virtual bool ReadBool(const std::string& name, bool defaultValue) = 0;
    virtual std::string ReadString(const std::string& name, const std::string& defaultValue) = 0;
    virtual bool ReadBinary(const std::string& name, void* buffer, int size) = 0;
    void ReadPosition(const std::string& controlName, TBounds& bounds, bool withSize);

    virtual void Descend(const std::string& name) = 0;
    virtual void Ascend() = 0;
    // Whether anything is stored in the sub-level name of the current level (a level that is
    // missing or empty holds nothing to keep). Stores that cannot tell answer true.
    virtual bool HoldsLevel(const std::string& name) {
        (void)name;
        return true;
    }

    // Puts what was written on disk now; throws EPermIOError when that fails. The destructor
    // does the same but cannot report a failure, so callers that must know call this first.
    virtual void Close() = 0;
};
