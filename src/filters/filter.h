// The filter interface, its one-block output buffer, and the passthrough filter.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "core/command_receptor.h"
#include "core/sample_format.h"

class TPerm;

// A filter holds the output of exactly one Process call until it has been read out.
class TFilterBuffer {
  public:
    void Allocate(int bytes);
    void Release();
    // Throws the logic and range errors of Process.
    void CheckProcess(int byteCount) const;
    // End of stream: nothing may be left unread; the buffer empties.
    void Flush();
    // Makes byteCount bytes of output available; returns where to write them.
    int16_t* Produce(int byteCount);
    void Reset() { readPosition = fill = 0; }
    int Read(void* destination, int maxBytes);
    int Available() const { return fill - readPosition; }

  private:
    std::unique_ptr<int16_t[]> buffer;
    int capacity = 0;
    int readPosition = 0;
    int fill = 0;
};

class TFilter : public TCommandReceptor {
  public:
    int Command(const std::string& text, std::string& result) override;
    virtual int CommandGet(const std::string& text, std::string& result);
    virtual int CommandSet(const std::string& text, std::string& result);

    virtual bool IsEnabled() const { return enabled.load(std::memory_order_relaxed); }
    virtual void SetEnabled(bool value) { enabled.store(value, std::memory_order_relaxed); }

    virtual bool Open(int maxBlockBytes) = 0;
    virtual void Close() = 0;
    virtual void Flush() = 0;
    virtual void Process(const int16_t* samples, int byteCount) = 0;
    virtual int Read(void* destination, int maxBytes) = 0;
    virtual int Available() = 0;
    virtual void Configure() = 0;
    virtual void setInputFormat(const TSampleFormat& format) = 0;
    virtual TSampleFormat getInputFormat() = 0;
    virtual const TSampleFormat* getOutputFormat() = 0;
    virtual std::string GetDescription() = 0;
    virtual std::string GetId() = 0;
    virtual std::string GetCopyright() = 0;
    virtual bool SaveSettings(TPerm& perm);
    virtual bool LoadSettings(TPerm& perm);

  private:
    // Written by commands on the user-interface thread, read per piece by the encoder thread.
    std::atomic<bool> enabled{true};
};

class TPassthroughFilter : public TFilter {
  public:
    bool Open(int maxBlockBytes) override;
    void Close() override;
    void Flush() override;
    void Process(const int16_t* samples, int byteCount) override;
    int Read(void* destination, int maxBytes) override;
    int Available() override;
    void Configure() override {}
    void setInputFormat(const TSampleFormat& value) override { format = value; }
    TSampleFormat getInputFormat() override { return format; }
    const TSampleFormat* getOutputFormat() override { return &format; }
    std::string GetDescription() override { return "Passthrough"; }
    std::string GetId() override { return "PASS"; }
    std::string GetCopyright() override { return "Version 1.0"; }

  protected:
    TSampleFormat format;
    TFilterBuffer output;
};
