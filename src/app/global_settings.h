// The global user-interface settings, stored in the "Global" section.
#pragma once

#include <cstdint>

class TPerm;

struct TGlobalSettings {
    bool ConfirmOverwrite = true;
    bool TrayLargePeakBar = false;
    int32_t MinDigits = 0;

    void Load(TPerm& perm);
    void Save(TPerm& perm) const;
    void Assign(const TGlobalSettings& other) { *this = other; }
};
