// The converter interface: turns the engine's PCM stream into one kind of output file.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/command_receptor.h"
#include "core/sample_format.h"
#include "io/file_finish.h"

class TPerm;
struct TTagSet;

class TConverter : public TCommandReceptor {
  public:
    int Command(const std::string& text, std::string& result) override;
    virtual int CommandGet(const std::string& text, std::string& result);
    // Shows the settings dialog registered for this converter's id, if any.
    virtual void Configure();
    virtual bool Open(const std::string& fileName, int maxBlockBytes) = 0;
    virtual int Write(const int16_t* samples, int byteCount) = 0;
    virtual int Flush() = 0;
    virtual void Close() = 0;
    virtual bool SwitchFile(const std::string& fileName) = 0;
    // As SwitchFile and Close, but the completion of the old file may be left to the job put in
    // finish or returned (nullptr when nothing is left), so that it need not hold up the caller.
    virtual bool SwitchFileDeferred(const std::string& fileName, std::unique_ptr<TFileFinish>& finish);
    virtual std::unique_ptr<TFileFinish> CloseDeferred();
    // True when fileName names the file being written (also through another path or a link).
    virtual bool IsWriting(const std::string& fileName);
    virtual void setInputFormat(const TSampleFormat& format) = 0;
    virtual TSampleFormat* getInputFormat() = 0;
    virtual bool IsAvailable() = 0;
    virtual std::string GetDescription() = 0;
    virtual std::string GetExtension() = 0;
    virtual std::string GetId() = 0;
    virtual std::string GetCopyright() = 0;
    virtual bool IsStreamable() = 0;
    // The tags every file from the next Open on carries, expanded at each file's start; a format
    // without tags ignores them.
    virtual void SetTags(const TTagSet& tags);
    virtual bool SaveSettings(TPerm& perm) = 0;
    virtual bool LoadSettings(TPerm& perm) = 0;

  protected:
    // Reads the stored input format; the current one stays when the stored one is bad.
    bool LoadInputFormat(TPerm& perm);
};

// The user interface registers one settings dialog per converter id; the engine knows no windows.
using TConverterDialog = std::function<void(TConverter&)>;
void RegisterConverterDialog(const std::string& id, TConverterDialog dialog);
