// What the default and the chosen input device share: each opens one backend device, and every
// later call goes to it. They differ only in which backends they try, and in how they word a
// failure.
#pragma once

#include <memory>
#include <string>

#include "capture/device_wave_in.h"

class TBackendWaveIn : public TWaveInDevice {
  public:
    bool AddBuffer(TWaveHeader* header) override;
    bool Start() override;
    bool Stop() override;
    bool Reset() override;
    void Close() override;
    bool IsDelivering() override;
    void SetGapCallback(TGapCallback callback, void* instance) override;

    unsigned long TransferFrames() const;
    // The backend's name once open, else empty.
    const char* Backend() const { return backend; }

    // Opens one of the backends OpenBackend tries (each system its own), once.
    bool Open(const TWaveFormat& format, TCallback callback, void* instance) final;

  protected:
    bool IsOpen() const { return device != nullptr; }
    virtual bool OpenBackend(const TWaveFormat& format, TCallback callback, void* instance) = 0;
    // A new attempt: the last one's failure is forgotten.
    virtual void ForgetFailure() = 0;
    // Opens candidate; once it opened it is the device, otherwise the caller still has it to ask why.
    template <class TDevice>
    bool TryOpen(std::unique_ptr<TDevice>& candidate, const char* name, const TWaveFormat& format,
                 TCallback callback, void* instance) {
        candidate->SetGapCallback(gapCallback, gapInstance);
        if (!candidate->Open(format, callback, instance))
            return false;
        device = std::move(candidate);
        backend = name;
        return true;
    }
    // The opened device would not start, for this reason in its own words.
    virtual void StartRefused(const std::string& reason) = 0;

  private:
    std::unique_ptr<TDeviceWaveIn> device;
    const char* backend = "";
    TGapCallback gapCallback = nullptr;
    void* gapInstance = nullptr;
};
