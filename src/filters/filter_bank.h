// What the encoder thread and the record server see of the filter chain.
#pragma once

#include <cstdint>
#include <string>

#include "pipeline/sample_format.h"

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
    virtual void setInputFormat(const TSampleFormat& format) = 0;
    virtual TSampleFormat* getInputFormat() = 0;
};
