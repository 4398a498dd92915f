#include "platform/chosen_wave_in.h"

#include <utility>

#include "platform/default_wave_in.h"

// Windows records from the wave mapper; a named device is refused rather than replaced by it.
TChosenWaveIn::TChosenWaveIn(std::string deviceName) : name(std::move(deviceName)) {}

bool TChosenWaveIn::Failed(const std::string& reason) {
    failure = "The input device \"" + name + "\" could not be used: " + reason + ".";
    return false;
}

bool TChosenWaveIn::Open(const TWaveFormat& /*format*/, TCallback /*callback*/, void* /*instance*/) {
    return Failed("on Windows Quillwave records from the system default");
}

bool TChosenWaveIn::AddBuffer(TWaveHeader* /*header*/) {
    return false;
}

bool TChosenWaveIn::Start() {
    return false;
}

bool TChosenWaveIn::Stop() {
    return true;
}

bool TChosenWaveIn::Reset() {
    return false;
}

void TChosenWaveIn::Close() {}

bool TChosenWaveIn::IsDelivering() {
    return true;
}

unsigned long TChosenWaveIn::TransferFrames() const {
    return 0;
}

TWaveInFactory ChosenWaveInFactory(std::function<std::string()> deviceName) {
    return [deviceName = std::move(deviceName)]() -> std::unique_ptr<TWaveInDevice> {
        const std::string chosen = deviceName ? deviceName() : std::string();
        if (chosen.empty())
            return DefaultWaveInFactory()();
        return std::make_unique<TChosenWaveIn>(chosen);
    };
}
