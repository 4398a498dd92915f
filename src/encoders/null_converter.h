// Accepts audio and discards it: a recording that only shows levels.
#pragma once

#include "encoders/converter.h"

class TNullConverter : public TConverter {
  public:
    TNullConverter();
    void Configure() override {}
    // Opening and switching always succeed without creating any file, so a recording can start and
    // change names with nothing written.
    bool Open(const std::string&, int) override { return true; }
    // Reports zero bytes written for any input: the samples are dropped.
    int Write(const int16_t*, int) override { return 0; }
    int Flush() override { return 0; }
    void Close() override {}
    bool SwitchFile(const std::string&) override { return true; }
    void setInputFormat(const TSampleFormat& value) override { format = value; }
    // The format is only held for settings and callers to read back; nothing here uses it on
    // samples.
    TSampleFormat* getInputFormat() override { return &format; }
    bool IsAvailable() override { return true; }
    std::string GetDescription() override { return "Null"; }
    std::string GetExtension() override { return ""; }
    std::string GetId() override { return "NULL"; }
    std::string GetCopyright() override { return "Version 1.0"; }
    bool IsStreamable() override { return false; }
    bool SaveSettings(TPerm& perm) override;
    bool LoadSettings(TPerm& perm) override;

  private:
    TSampleFormat format;
};
