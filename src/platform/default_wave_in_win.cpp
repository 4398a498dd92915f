/*
 * Windows build of TDefaultWaveIn: it opens PortAudio's default input, keeps the backend's message
 * when Open or Start fails, and passes every other call to the open device.
 */
#include "platform/default_wave_in.h"
#include "platform/portaudio_wave_in.h"

// The wave mapper: PortAudio's default input, through the MME host API.
bool TDefaultWaveIn::Open(const TWaveFormat& format, TCallback callback, void* instance) {
    if (device)
        return false;
    auto portAudio = std::make_unique<TPortAudioWaveIn>();
    // A gap callback stored by SetGapCallback before any device existed goes to the new one before
    // it opens.
    portAudio->SetGapCallback(gapCallback, gapInstance);
    if (portAudio->Open(format, callback, instance)) {
        device = std::move(portAudio);
        backend = "PortAudio";
        return true;
    }
    // The message is copied because the PortAudio object is destroyed when Open returns.
    lastError = portAudio->LastError();
    return false;
}

void TDefaultWaveIn::SetGapCallback(TGapCallback callback, void* instance) {
    gapCallback = callback;
    gapInstance = instance;
    if (device)
        device->SetGapCallback(callback, instance);
}

bool TDefaultWaveIn::AddBuffer(TWaveHeader* header) {
    return device && device->AddBuffer(header);
}

bool TDefaultWaveIn::Start() {
    if (!device)
        return false;
    if (device->Start())
        return true;
    lastError = device->LastError();
    return false;
}

bool TDefaultWaveIn::Stop() {
    return !device || device->Stop();
}

bool TDefaultWaveIn::Reset() {
    return device && device->Reset();
}

void TDefaultWaveIn::Close() {
    if (device)
        device->Close();
    device.reset();
    backend = "";
}

bool TDefaultWaveIn::IsDelivering() {
    return !device || device->IsDelivering();
}

const char* TDefaultWaveIn::LastError() const {
    // The pointer stays valid only until lastError next changes.
    return lastError.c_str();
}

unsigned long TDefaultWaveIn::TransferFrames() const {
    return device ? device->TransferFrames() : 0;
}

TWaveInFactory DefaultWaveInFactory() {
    return [] { return std::unique_ptr<TWaveInDevice>(new TDefaultWaveIn); };
}
