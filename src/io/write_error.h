// Failed writes of an output file reach the encoder thread's failure path as plain sentences.
#pragma once

#include <string>

// The sentence for a failed write to fileName, with the system's reason for errno value err:
// Could not write to "/x/a.ogg": No space left on device.
std::string WriteErrorText(const std::string& fileName, int err);
// Throws EEngineError carrying WriteErrorText.
[[noreturn]] void ThrowWriteError(const std::string& fileName, int err);
