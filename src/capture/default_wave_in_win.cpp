#include "capture/default_wave_in.h"
#include "capture/portaudio/portaudio_wave_in.h"

// The wave mapper: PortAudio's default input, through the MME host API.
bool TDefaultWaveIn::OpenBackend(const TWaveFormat& format, TCallback callback, void* instance) {
    auto portAudio = std::make_unique<TPortAudioWaveIn>();
    if (TryOpen(portAudio, "PortAudio", format, callback, instance))
        return true;
    lastError = portAudio->LastError();
    return false;
}
