/*
 * Forwards every call to the one backend device TryOpen installed. Without a device, Stop and
 * IsDelivering answer true, AddBuffer, Start and Reset answer false, and TransferFrames answers
 * zero. Close drops the device and clears its backend name, so a later Open can try again.
 */
#include "capture/backend_wave_in.h"

void TBackendWaveIn::SetGapCallback(TGapCallback callback, void* instance) {
    // Kept here as well, since TryOpen hands it to each candidate before opening it.
    gapCallback = callback;
    gapInstance = instance;
    if (device)
        device->SetGapCallback(callback, instance);
}

bool TBackendWaveIn::Open(const TWaveFormat& format, TCallback callback, void* instance) {
    if (IsOpen())
        return false;
    ForgetFailure();
    return OpenBackend(format, callback, instance);
}

bool TBackendWaveIn::AddBuffer(TWaveHeader* header) {
    return device && device->AddBuffer(header);
}

bool TBackendWaveIn::Start() {
    if (!device)
        return false;
    if (device->Start())
        return true;
    StartRefused(device->LastError());
    return false;
}

bool TBackendWaveIn::Stop() {
    return !device || device->Stop();
}

bool TBackendWaveIn::Reset() {
    return device && device->Reset();
}

void TBackendWaveIn::Close() {
    if (device)
        device->Close();
    device.reset();
    backend = "";
}

bool TBackendWaveIn::IsDelivering() {
    return !device || device->IsDelivering();
}

unsigned long TBackendWaveIn::TransferFrames() const {
    return device ? device->TransferFrames() : 0;
}
