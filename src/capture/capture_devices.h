// The capture sources the machine offers, with the names people know: the sound server's
// sources (microphones, line inputs, "Monitor of ..." sources) or, where no sound server runs,
// ALSA's capture devices.
#pragma once

#include <string>
#include <vector>

struct TCaptureDevice {
    std::string name;         // what opens it: the server's source name or the ALSA device name
    std::string description;  // what people read
};

// False when neither a sound server nor ALSA could be asked; error then says why. complete, when
// given, tells whether a name the list lacks is no device (the sound server's or Windows' list:
// ALSA's leaves out names such as hw:0). Each system's own (capture_device_list*.cpp).
bool ListCaptureDevices(std::vector<TCaptureDevice>& devices, std::string& error, bool* complete = nullptr);

// The device a person means by text, its name or its description (the description without
// regard to case). False with a sentence in error when no such device is there. When the
// devices cannot be listed, or ALSA lists them (its list leaves out names such as hw:0), the
// text is taken as a name, and opening it will tell.
bool ResolveCaptureDevice(const std::string& text, std::string& name, std::string& error);

// Names of the system's default input, as the settings and the command line accept them.
bool IsSystemDefaultDevice(const std::string& text);
