// The default input device through PortAudio: what the machine offers when ALSA's own default
// device cannot capture.
#pragma once

#include <atomic>
#include <string>
#include <utility>

#include "capture/capture_clock.h"
#include "capture/device_wave_in.h"

struct TPortAudioLibrary;

class TPortAudioWaveIn : public TDeviceWaveIn {
  public:
    TPortAudioWaveIn() = default;
    // An input device by the name PortAudio gives it (Windows' chosen devices); empty for the
    // default input.
    explicit TPortAudioWaveIn(std::string deviceName) : deviceName(std::move(deviceName)) {}
    ~TPortAudioWaveIn() override;

    // Finds the device; the stream itself opens at Start, when the size of the queued buffers is
    // known (each open of a sound server's device costs a connection).
    bool Open(const TWaveFormat& format, TCallback callback, void* instance) override;
    bool Start() override;
    bool Stop() override;
    void Close() override;
    bool IsDelivering() override;
    const char* LastError() const override { return lastError; }
    unsigned long TransferFrames() const override { return transferFrames; }

  private:
    friend struct TPortAudioCallback;
    // firstSampleTime: stream time of the transfer's first frame, 0 when the host does not say.
    // overflow: the host said input was lost before this transfer.
    bool OnAudio(const void* input, unsigned long frames, double firstSampleTime, bool overflow);

    std::string deviceName;
    const TPortAudioLibrary* pa = nullptr;  // from Open on
    void* stream = nullptr;
    bool initialized = false;
    int device = -1;
    unsigned long transferFrames = 0;
    std::atomic<bool> started{false};
    TDeliveryWatch watch;
    // Set by Stop: the transfer that spans this stream time is the last, cut at that time.
    std::atomic<double> stopAt{0.0};
    std::atomic<bool> stopRequested{false};
    bool ended = false;            // driver thread only
    uint64_t framesDelivered = 0;  // driver thread only
    TCaptureClock clock;           // driver thread only
    const char* lastError = "";
};
