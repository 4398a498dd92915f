#include "capture/sound_libraries.h"

// PortAudio's MME host API prints nothing and starts no server.
void SilenceSoundLibraries() {}

void SilenceLoadedLibrary(const TDynamicLibrary& /*library*/) {}
