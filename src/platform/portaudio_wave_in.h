// The default input device through PortAudio.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "platform/queued_wave_in.h"

class TPortAudioWaveIn : public TQueuedWaveIn {
  public:
    ~TPortAudioWaveIn() override;

    bool Open(const TWaveFormat& format, TCallback callback, void* instance) override;
    bool Start() override;
    bool Stop() override;
    void Close() override;
    bool IsDelivering() override;

    // PortAudio's own words for why the last Open failed ("Device unavailable", ...).
    const char* LastError() const { return lastError; }

  private:
    friend struct TPortAudioCallback;
    void OnAudio(const void* input, unsigned long frames);

    void* stream = nullptr;
    bool initialized = false;
    std::atomic<bool> started{false};
    std::atomic<int64_t> lastDelivery{0};  // steady clock, in milliseconds
    std::atomic<bool> delivered{false};
    int64_t startedAt = 0;
    const char* lastError = "";
};

// The default input device of the machine, one per recording.
TWaveInFactory DefaultWaveInFactory();
