// The default input device through PortAudio.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "platform/queued_wave_in.h"

class TPortAudioWaveIn : public TQueuedWaveIn {
  public:
    ~TPortAudioWaveIn() override;

    // Finds the device; the stream itself opens at Start, when the size of the queued buffers is
    // known (each open of a sound server's device costs a connection).
    bool Open(const TWaveFormat& format, TCallback callback, void* instance) override;
    bool Start() override;
    bool Stop() override;
    void Close() override;
    bool IsDelivering() override;

    // PortAudio's own words for why the last Open or Start failed ("Device unavailable", ...).
    const char* LastError() const { return lastError; }
    // Frames the device hands over per transfer while the stream runs.
    unsigned long TransferFrames() const { return transferFrames; }

  private:
    friend struct TPortAudioCallback;
    // firstSampleTime: stream time of the transfer's first frame, 0 when the host does not say.
    bool OnAudio(const void* input, unsigned long frames, double firstSampleTime);

    void* stream = nullptr;
    bool initialized = false;
    int device = -1;
    unsigned long transferFrames = 0;
    std::atomic<bool> started{false};
    std::atomic<int64_t> lastDelivery{0};  // steady clock, in milliseconds
    std::atomic<bool> delivered{false};
    int64_t startedAt = 0;
    // Set by Stop: the transfer that spans this stream time is the last, cut at that time.
    std::atomic<double> stopAt{0.0};
    std::atomic<bool> stopRequested{false};
    bool ended = false;  // driver thread only
    const char* lastError = "";
};

// The default input device of the machine, one per recording.
TWaveInFactory DefaultWaveInFactory();
