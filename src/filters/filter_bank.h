// What the encoder thread and the record server see of the filter chain.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/sample_format.h"
#include "io/file_finish.h"

class TConverter;

class TFilterBank {
  public:
    virtual ~TFilterBank() = default;
    virtual bool Open(TConverter* converter, const std::string& fileName) = 0;
    virtual bool Close() = 0;
    // Bytes written to the output.
    virtual int Flush() = 0;
    virtual int Process(const int16_t* samples, int byteCount) = 0;
    virtual bool SwitchFile(const std::string& fileName) = 0;
    // As SwitchFile and Close, with the completion of the old file left to the job put in finish
    // or returned (nullptr when nothing is left); the job throws any failure of the close.
    virtual bool SwitchFileDeferred(const std::string& fileName, std::unique_ptr<TFileFinish>& finish) {
        finish.reset();
        return SwitchFile(fileName);
    }
    virtual std::unique_ptr<TFileFinish> CloseDeferred() {
        Close();
        return nullptr;
    }
    virtual void setInputFormat(const TSampleFormat& format) = 0;
    virtual TSampleFormat* getInputFormat() = 0;
};
