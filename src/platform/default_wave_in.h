// The machine's default input device: ALSA's default device, or where that cannot capture,
// the default input PortAudio finds among all the machine's devices.
#pragma once

#include <memory>
#include <string>

#include "platform/device_wave_in.h"

class TDefaultWaveIn : public TWaveInDevice {
  public:
    bool Open(const TWaveFormat& format, TCallback callback, void* instance) override;
    bool AddBuffer(TWaveHeader* header) override;
    bool Start() override;
    bool Stop() override;
    bool Reset() override;
    void Close() override;
    bool IsDelivering() override;
    void SetGapCallback(TGapCallback callback, void* instance) override;

    // Why the last Open or Start failed, in the words of the backend that failed.
    const char* LastError() const;
    unsigned long TransferFrames() const;
    // "ALSA" or "PortAudio" once open, else empty.
    const char* Backend() const { return backend; }

  private:
    std::unique_ptr<TDeviceWaveIn> device;
    const char* backend = "";
    TGapCallback gapCallback = nullptr;
    void* gapInstance = nullptr;
    std::string lastError;
};

// The default input device of the machine, one per recording.
TWaveInFactory DefaultWaveInFactory();
