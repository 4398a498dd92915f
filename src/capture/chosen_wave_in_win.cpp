#include "capture/chosen_wave_in.h"
#include "capture/portaudio/portaudio_wave_in.h"

// A wave-in device chosen by name, through PortAudio's MME host API; never another one.
bool TChosenWaveIn::OpenBackend(const TWaveFormat& format, TCallback callback, void* instance) {
    auto portAudio = std::make_unique<TPortAudioWaveIn>(name);
    if (TryOpen(portAudio, "PortAudio", format, callback, instance))
        return true;
    return Failed(portAudio->LastError());
}
