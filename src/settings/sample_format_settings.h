// The sample format as a settings key holds it: "Rate", "Channels", "BPS".
#pragma once

#include "core/sample_format.h"

class TPerm;

bool SaveSampleFormat(const TSampleFormat& format, TPerm& perm);
// Leaves format unchanged and returns false when any value is missing or negative.
bool LoadSampleFormat(TSampleFormat& format, TPerm& perm);
