#include "capture/default_wave_in.h"

#include "capture/alsa/alsa_wave_in.h"
#include "capture/portaudio/portaudio_wave_in.h"

bool TDefaultWaveIn::OpenBackend(const TWaveFormat& format, TCallback callback, void* instance) {
    auto alsa = std::make_unique<TAlsaWaveIn>();
    if (TryOpen(alsa, "ALSA", format, callback, instance))
        return true;
    // PortAudio looks through every device for one that captures; that costs, so only when
    // the default one cannot.
    auto portAudio = std::make_unique<TPortAudioWaveIn>();
    if (TryOpen(portAudio, "PortAudio", format, callback, instance))
        return true;
    lastError = portAudio->LastError();
    return false;
}
