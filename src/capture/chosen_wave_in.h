// The input device a person chose by name: a source of the sound server, or where no sound
// server runs, an ALSA capture device. It never falls back to another device: when the chosen
// one is absent or refuses the format, Open fails and FailureText names it and says why.
#pragma once

#include <functional>
#include <string>
#include <utility>

#include "capture/backend_wave_in.h"

class TChosenWaveIn : public TBackendWaveIn {
  public:
    explicit TChosenWaveIn(std::string deviceName) : name(std::move(deviceName)) {}
    std::string FailureText() const override { return failure; }

  private:
    bool OpenBackend(const TWaveFormat& format, TCallback callback, void* instance) override;
    void ForgetFailure() override { failure.clear(); }
    void StartRefused(const std::string& reason) override { Failed(reason); }
    bool Failed(const std::string& reason) {
        failure = "The input device \"" + name + "\" could not be used: " + reason + ".";
        return false;
    }
    // Absent is said first: the usual causes of a refusal do not apply.
    bool Absent(const std::string& reason) {
        failure = "The input device \"" + name + "\" is not there: " + reason + ".";
        return false;
    }

    std::string name;
    std::string failure;
};

// The device for each recording: the system default when deviceName() is empty, else that one.
TWaveInFactory ChosenWaveInFactory(std::function<std::string()> deviceName);
