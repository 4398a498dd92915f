// A converter that keeps what it is given, for tests of the chain and the registry.
#pragma once

#include <string>
#include <vector>

#include "encoders/converter.h"
#include "settings/perm.h"
#include "settings/sample_format_settings.h"

// Test converter that records every call it gets and lets a test choose what Open and SaveSettings
// return, so the chain and registry code can be checked without real encoding.
class TFakeConverter : public TConverter {
  public:
    explicit TFakeConverter(std::string id = "FAKE", bool available = true)
        : id(std::move(id)), available(available) {}

    // Records the name, the block size, and the format and setting in force at this call, so tests
    // see what each open received. isOpen follows openResult.
    bool Open(const std::string& fileName, int maxBlockBytes) override {
        opened.push_back(fileName);
        openedFormats.push_back(format);
        openedSettings.push_back(setting);
        openBlockBytes = maxBlockBytes;
        isOpen = openResult;
        return openResult;
    }
    // Keeps byteCount / 2 samples and returns byteCount divided by writeDivisor; a divisor of 2
    // turns 100 bytes into a reported 50.
    int Write(const int16_t* samples, int byteCount) override {
        writes.push_back(byteCount);
        data.insert(data.end(), samples, samples + byteCount / 2);
        return byteCount / writeDivisor;
    }
    int Flush() override {
        ++flushes;
        return 0;
    }
    void Close() override {
        ++closes;
        isOpen = false;
    }
    // Closes before reopening with the last Open's block size, so each switch adds one close and
    // one open.
    bool SwitchFile(const std::string& fileName) override {
        Close();
        return Open(fileName, openBlockBytes);
    }
    void setInputFormat(const TSampleFormat& value) override { format = value; }
    TSampleFormat* getInputFormat() override { return &format; }
    bool IsAvailable() override { return available; }
    std::string GetDescription() override { return "Fake " + id; }
    std::string GetExtension() override { return "fk"; }
    std::string GetId() override { return id; }
    std::string GetCopyright() override { return "Version 1.0"; }
    bool IsStreamable() override { return true; }
    // Writes the format and the setting even when saveResult is false, so a failed save still
    // leaves values in the target.
    bool SaveSettings(TPerm& perm) override {
        SaveSampleFormat(format, perm);
        perm.WriteInteger("Setting", setting);
        return saveResult;
    }
    // Loads the format into a copy first, so a failed format load leaves both format and setting
    // unchanged. A missing Setting keeps the current value.
    bool LoadSettings(TPerm& perm) override {
        TSampleFormat copy = format;
        if (!LoadSampleFormat(copy, perm))
            return false;
        format = copy;
        setting = perm.ReadInteger("Setting", setting);
        return true;
    }

    std::string id;
    bool available;
    TSampleFormat format{44100, 16, 2};
    int setting = 0;
    bool openResult = true;
    bool saveResult = true;
    bool isOpen = false;
    int openBlockBytes = 0;
    // Divisor for Write's return value; 1 reports every byte as written.
    int writeDivisor = 1;
    int flushes = 0;
    int closes = 0;
    std::vector<std::string> opened;
    std::vector<TSampleFormat> openedFormats;  // the format each Open was given
    std::vector<int> openedSettings;
    std::vector<int> writes;
    std::vector<int16_t> data;
};
