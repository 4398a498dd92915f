// The global user-interface settings, stored in the "Global" section.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "encoders/tag_set.h"

class TPerm;

struct TGlobalSettings {
    bool ConfirmOverwrite = true;
    bool TrayLargePeakBar = false;
    int32_t MinDigits = 0;
    // Date and time fields in output names are expanded for every file ("ExpandDateTime").
    bool ExpandDateTime = false;
    // The input device's name; empty for the system default ("InputDevice").
    std::string InputDevice;
    // What every recorded file is tagged with (sub-key "Tags").
    TTagSet Tags;

    void Load(TPerm& perm);
    void Save(TPerm& perm) const;
    void Assign(const TGlobalSettings& other) { *this = other; }
};

// The command lines that hand tags to the record server ("tags set title ...").
std::vector<std::string> TagCommands(const TTagSet& tags);
