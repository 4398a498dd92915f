// Monkey's Audio (APE) files, written by the compression library "MACDll.dll" loaded at run time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "encoders/converter.h"
#include "encoders/tag_set.h"
#include "io/output_file.h"
#include "macdll/mac_dll.h"

class TDynamicLibrary;

class TMACConverter : public TConverter {
  public:
    static constexpr const char* kLibraryName = "MACDll.dll";
    TMACConverter();
    // Loads the library by another name or path (tests use broken builds of it).
    explicit TMACConverter(const std::string& libraryName);
    ~TMACConverter() override;

    bool Open(const std::string& fileName, int maxBlockBytes) override;
    int Write(const int16_t* samples, int byteCount) override;
    int Flush() override { return 0; }
    void Close() override;
    bool SwitchFile(const std::string& fileName) override;
    // The old file's last frame, seek table and close are left to the job: on a file system that
    // cannot take a range out of a file they move all its frames.
    bool SwitchFileDeferred(const std::string& fileName, std::unique_ptr<TFileFinish>& finish) override;
    std::unique_ptr<TFileFinish> CloseDeferred() override;
    bool IsWriting(const std::string& fileName) override { return IsOpen() && output.Holds(fileName); }
    void setInputFormat(const TSampleFormat& value) override { format = value; }
    TSampleFormat* getInputFormat() override { return &format; }
    bool IsAvailable() override { return library != nullptr; }
    std::string GetDescription() override { return "Monkey's Audio"; }
    std::string GetExtension() override { return "ape"; }
    std::string GetId() override { return "MONK"; }
    std::string GetCopyright() override { return "Version 1.0"; }
    void SetTags(const TTagSet& fileTags) override { tags = fileTags; }
    bool IsStreamable() override { return false; }
    bool SaveSettings(TPerm& perm) override;
    bool LoadSettings(TPerm& perm) override;
    virtual uint8_t GetQuality() { return Quality; }
    virtual void SetQuality(uint8_t value) { Quality = value; }

    bool IsOpen() const { return compressor != nullptr; }

  private:
    void Unload();

    std::unique_ptr<TDynamicLibrary> library;
    MacCompressCreateFunc createCompressor = nullptr;
    MacCompressDestroyFunc destroyCompressor = nullptr;
    MacCompressStartFunc startCompressor = nullptr;
    MacCompressAddDataFunc addData = nullptr;
    MacCompressFinishFunc finishCompressor = nullptr;
    MacCompressHandle compressor = nullptr;
    uint8_t Quality = 1;
    TSampleFormat format;
    TTagSet tags;
    // The APEv2 tag of the open file, made at its start and added once it is finished.
    std::string endTag;
    int32_t blockSize = 0;
    // The library writes the file by the name planned here.
    TOutputPath output;
    // Audio has reached the file, which then has its name.
    bool hadAudio = false;
};

// The library's compression level for a Quality of 0..3 (1000, 2000, 3000, 4000).
int MACCompressionLevel(uint8_t quality);
