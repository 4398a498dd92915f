/*
 * Turns what a person typed into a capture device name. The default's names become an empty name.
 * Otherwise the text is matched against the listed devices, first by exact name and then by
 * description without regard to case. When the list cannot be had, or is incomplete, the text
 * passes through as the name.
 */
#include "capture/capture_devices.h"

#include "core/text_util.h"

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
    bool complete = false;
    if (!ListCaptureDevices(devices, listError, &complete)) {
        name = text;
        return true;
    }
    // Exact names are tried over the whole list before any description, so a device whose name
    // equals another's description resolves to the named one.
    for (const TCaptureDevice& d : devices) {
        if (d.name == text) {
            name = d.name;
            return true;
        }
    }
    for (const TCaptureDevice& d : devices) {
        if (LowerText(d.description) == LowerText(text)) {
            name = d.name;
            return true;
        }
    }
    if (!complete) {
        name = text;
        return true;
    }
    error = "The input device \"" + text + "\" does not exist (see quillwave-cli --list-devices).";
    return false;
}
