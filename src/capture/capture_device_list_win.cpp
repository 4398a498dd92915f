#include "capture/capture_devices.h"
#include "capture/portaudio/portaudio_library.h"

// Windows' input devices as PortAudio's MME host API lists them: the wave-in devices by their
// product names.
bool ListCaptureDevices(std::vector<TCaptureDevice>& devices, std::string& error, bool* complete) {
    devices.clear();
    // Every device MME has is listed: a name it lacks is no device.
    if (complete != nullptr)
        *complete = true;
    const TPortAudioLibrary* pa = PortAudioLibrary();
    if (pa == nullptr) {
        error = kPortAudioLibraryMissing;
        return false;
    }
    const PaError init = pa->Initialize();
    if (init != paNoError) {
        error = pa->GetErrorText(init);
        return false;
    }
    for (int i = 0; i < pa->GetDeviceCount(); ++i) {
        const PaDeviceInfo* info = pa->GetDeviceInfo(i);
        if (info != nullptr && info->maxInputChannels > 0 && info->name != nullptr)
            devices.push_back({info->name, info->name});
    }
    pa->Terminate();
    return true;
}
