/*
 * Windows answers for choosing a capture device: no list is offered and only the system default is
 * accepted.
 */
#include "platform/capture_devices.h"

#include "server/text_util.h"

// Windows records from the wave mapper; choosing another input is not offered there yet.
bool ListCaptureDevices(std::vector<TCaptureDevice>& devices, std::string& error, bool* fromServer) {
    devices.clear();
    if (fromServer != nullptr)
        *fromServer = false;
    error = "choosing an input device is not offered on Windows yet";
    return false;
}

bool IsSystemDefaultDevice(const std::string& text) {
    const std::string lower = LowerText(text);
    // An empty text also means the default.
    return lower.empty() || lower == "default" || lower == "system default";
}

bool ResolveCaptureDevice(const std::string& text, std::string& name, std::string& error) {
    error.clear();
    name.clear();
    // For the default, name stays empty and true is returned; any other name fails with an error
    // quoting it.
    if (IsSystemDefaultDevice(text))
        return true;
    error = "The input device \"" + text +
            "\" cannot be chosen: on Windows Quillwave records from the system default.";
    return false;
}
