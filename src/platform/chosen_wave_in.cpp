/*
 * Opens a named input device: the sound server's source of that name first, and an ALSA device of
 * that name only when no sound server runs. Other calls go to whichever device opened, and
 * failures become a message naming the device. ChosenWaveInFactory picks this class or the default
 * device on each call.
 */
#include "platform/chosen_wave_in.h"

#include <utility>

#include "platform/alsa_wave_in.h"
#include "platform/default_wave_in.h"
#include "platform/pulse_wave_in.h"

TChosenWaveIn::TChosenWaveIn(std::string deviceName) : name(std::move(deviceName)) {}

bool TChosenWaveIn::Failed(const std::string& reason) {
    failure = "The input device \"" + name + "\" could not be used: " + reason + ".";
    return false;
}

bool TChosenWaveIn::Open(const TWaveFormat& format, TCallback callback, void* instance) {
    // An open device is never replaced; a second Open fails and leaves the failure text as it was.
    if (device)
        return false;
    failure.clear();
    auto pulse = std::make_unique<TPulseWaveIn>(name);
    // A gap callback set before any device existed is stored and handed over here, before Open.
    pulse->SetGapCallback(gapCallback, gapInstance);
    if (pulse->Open(format, callback, instance)) {
        device = std::move(pulse);
        backend = "PulseAudio";
        return true;
    }
    // A running server that refuses the name or format is final: ALSA is not tried.
    if (!pulse->NoServer())
        return Failed(pulse->LastError());
    // Without a sound server the name is an ALSA device's.
    auto alsa = std::make_unique<TAlsaWaveIn>(name);
    alsa->SetGapCallback(gapCallback, gapInstance);
    if (alsa->Open(format, callback, instance)) {
        device = std::move(alsa);
        backend = "ALSA";
        return true;
    }
    return Failed(std::string("no sound server is running, and ALSA says: ") + alsa->LastError());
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
    return Failed(device->LastError());
}

bool TChosenWaveIn::Stop() {
    // With no device there is nothing to stop, so Stop and IsDelivering report true while
    // AddBuffer and Reset report false.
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
        // deviceName is asked on every call, so a new choice applies to the next recording; an
        // empty function or name gives the default device.
        const std::string chosen = deviceName ? deviceName() : std::string();
        if (chosen.empty())
            return std::make_unique<TDefaultWaveIn>();
        return std::make_unique<TChosenWaveIn>(chosen);
    };
}
