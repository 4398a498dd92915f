// The input device a person chose by name: a source of the sound server, or where no sound
// server runs, an ALSA capture device. It never falls back to another device: when the chosen
// one is absent or refuses the format, Open fails and FailureText names it and says why.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/device_wave_in.h"

class TChosenWaveIn : public TWaveInDevice {
  public:
    explicit TChosenWaveIn(std::string name);
    bool Open(const TWaveFormat& format, TCallback callback, void* instance) override;
    bool AddBuffer(TWaveHeader* header) override;
    bool Start() override;
    bool Stop() override;
    bool Reset() override;
    void Close() override;
    bool IsDelivering() override;
    void SetGapCallback(TGapCallback callback, void* instance) override;
    std::string FailureText() const override { return failure; }

    unsigned long TransferFrames() const;
    // "PulseAudio" or "ALSA" once open, else empty.
    const char* Backend() const { return backend; }

  private:
    bool Failed(const std::string& reason);

    std::string name;
    std::unique_ptr<TDeviceWaveIn> device;
    const char* backend = "";
    std::string failure;
    TGapCallback gapCallback = nullptr;
    void* gapInstance = nullptr;
};

// The device for each recording: the system default when deviceName() is empty, else that one.
TWaveInFactory ChosenWaveInFactory(std::function<std::string()> deviceName);
