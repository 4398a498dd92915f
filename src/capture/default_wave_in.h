// The machine's default input device: ALSA's default device, or where that cannot capture,
// the default input PortAudio finds among all the machine's devices.
#pragma once

#include <string>

#include "capture/backend_wave_in.h"

class TDefaultWaveIn : public TBackendWaveIn {
  public:
    // Why the last Open or Start failed, in the words of the backend that failed.
    const char* LastError() const { return lastError.c_str(); }

  private:
    bool OpenBackend(const TWaveFormat& format, TCallback callback, void* instance) override;
    // An earlier failure's reason is kept until another one replaces it.
    void ForgetFailure() override {}
    void StartRefused(const std::string& reason) override { lastError = reason; }

    std::string lastError;
};

// The default input device of the machine, one per recording.
TWaveInFactory DefaultWaveInFactory();
