/*
 * Windows' versions of the device functions, all through PortAudio's device list. Each device with
 * input channels is listed under one string that serves as both name and description. A chosen
 * text resolves against those names without regard to case. PortAudio is initialized before each
 * listing and terminated after it.
 */
#include "capture/capture_devices.h"
#include "capture/portaudio/portaudio_library.h"
#include "core/text_util.h"

// Windows' input devices as PortAudio's MME host API lists them: the wave-in devices by their
// product names.
bool ListCaptureDevices(std::vector<TCaptureDevice>& devices, std::string& error, bool* fromServer) {
    devices.clear();
    // The optional flag is set to false before anything is tried, so it reads false on every
    // return.
    if (fromServer != nullptr)
        *fromServer = false;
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
    // Devices without input channels only play and are skipped, as is any without a name, which
    // could not be matched.
    for (int i = 0; i < pa->GetDeviceCount(); ++i) {
        const PaDeviceInfo* info = pa->GetDeviceInfo(i);
        if (info != nullptr && info->maxInputChannels > 0 && info->name != nullptr)
            devices.push_back({info->name, info->name});
    }
    pa->Terminate();
    return true;
}

bool IsSystemDefaultDevice(const std::string& text) {
    const std::string lower = LowerText(text);
    return lower.empty() || lower == "default" || lower == "system default";
}

bool ResolveCaptureDevice(const std::string& text, std::string& name, std::string& error) {
    error.clear();
    if (IsSystemDefaultDevice(text)) {
        name.clear();
        return true;
    }
    std::vector<TCaptureDevice> devices;
    std::string listError;
    // Without PortAudio the text is kept as the name, and opening it will tell whether it exists.
    if (!ListCaptureDevices(devices, listError)) {
        name = text;
        return true;
    }
    for (const TCaptureDevice& d : devices) {
        if (d.name == text || LowerText(d.name) == LowerText(text)) {
            name = d.name;
            return true;
        }
    }
    // Unlike the sound server's path, an unmatched text is refused here.
    error = "The input device \"" + text + "\" does not exist (see quillwave-cli --list-devices).";
    return false;
}
