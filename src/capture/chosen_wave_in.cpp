/*
 * Opens the chosen device through PulseAudio first, and through ALSA only when no sound server
 * runs.
 */
#include "capture/chosen_wave_in.h"

#include "capture/alsa/alsa_wave_in.h"
#include "capture/pulse/pulse_wave_in.h"

bool TChosenWaveIn::OpenBackend(const TWaveFormat& format, TCallback callback, void* instance) {
    auto pulse = std::make_unique<TPulseWaveIn>(name);
    if (TryOpen(pulse, "PulseAudio", format, callback, instance))
        return true;
    // A missing source is reported as absent. A running server's other refusals end here, without
    // trying ALSA.
    if (pulse->NoSource())
        return Absent(pulse->LastError());
    if (!pulse->NoServer())
        return Failed(pulse->LastError());
    // Without a sound server the name is an ALSA device's.
    auto alsa = std::make_unique<TAlsaWaveIn>(name);
    if (TryOpen(alsa, "ALSA", format, callback, instance))
        return true;
    return Failed(std::string("no sound server is running, and ALSA says: ") + alsa->LastError());
}
