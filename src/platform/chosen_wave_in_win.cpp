/*
 * Windows build of TChosenWaveIn: the named device opens only through PortAudio, and a failure to
 * open or start is kept as a message naming the device. Other calls go to the open device.
 * ChosenWaveInFactory gives the default device when no name is chosen.
 */
#include <utility>

#include "platform/chosen_wave_in.h"
#include "platform/default_wave_in.h"
#include "platform/portaudio_wave_in.h"

// A wave-in device chosen by name, through PortAudio's MME host API; never another one.
TChosenWaveIn::TChosenWaveIn(std::string deviceName) : name(std::move(deviceName)) {}

bool TChosenWaveIn::Failed(const std::string& reason) {
    failure = "The input device \"" + name + "\" could not be used: " + reason + ".";
    return false;
}

bool TChosenWaveIn::Open(const TWaveFormat& format, TCallback callback, void* instance) {
    // A second Open while a device is open fails and keeps the previous failure text.
    if (device)
        return false;
    failure.clear();
    auto portAudio = std::make_unique<TPortAudioWaveIn>(name);
    portAudio->SetGapCallback(gapCallback, gapInstance);
    // There is no second backend here: if PortAudio cannot open the name, Open fails.
    if (!portAudio->Open(format, callback, instance))
        return Failed(portAudio->LastError());
    device = std::move(portAudio);
    backend = "PortAudio";
    return true;
}

void TChosenWaveIn::SetGapCallback(TGapCallback callback, void* instance) {
    gapCallback = callback;
    gapInstance = instance;
    if (device)
        device->SetGapCallback(callback, instance);
}

bool TChosenWaveIn::AddBuffer(TWaveHeader* header) {
    return device && device->AddBuffer(header);
}

bool TChosenWaveIn::Start() {
    if (!device)
        return false;
    if (device->Start())
        return true;
    // A failed Start is recorded like a failed Open, so FailureText covers both.
    return Failed(device->LastError());
}

bool TChosenWaveIn::Stop() {
    // Without a device, Stop and IsDelivering report true, AddBuffer and Reset false.
    return !device || device->Stop();
}

bool TChosenWaveIn::Reset() {
    return device && device->Reset();
}

void TChosenWaveIn::Close() {
    if (device)
        device->Close();
    device.reset();
    backend = "";
}

bool TChosenWaveIn::IsDelivering() {
    return !device || device->IsDelivering();
}

unsigned long TChosenWaveIn::TransferFrames() const {
    return device ? device->TransferFrames() : 0;
}

TWaveInFactory ChosenWaveInFactory(std::function<std::string()> deviceName) {
    return [deviceName = std::move(deviceName)]() -> std::unique_ptr<TWaveInDevice> {
        const std::string chosen = deviceName ? deviceName() : std::string();
        if (chosen.empty())
            return std::make_unique<TDefaultWaveIn>();
        return std::make_unique<TChosenWaveIn>(chosen);
    };
}
