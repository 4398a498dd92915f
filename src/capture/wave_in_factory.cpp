/*
 * Builds capture device factories: each call of a factory makes a fresh device, either the default
 * input or one chosen by name.
 */
#include "capture/chosen_wave_in.h"
#include "capture/default_wave_in.h"

TWaveInFactory DefaultWaveInFactory() {
    return [] { return std::unique_ptr<TWaveInDevice>(new TDefaultWaveIn); };
}

TWaveInFactory ChosenWaveInFactory(std::function<std::string()> deviceName) {
    return [deviceName = std::move(deviceName)]() -> std::unique_ptr<TWaveInDevice> {
        // The name is asked on every call; no function or an empty name gives the default device.
        const std::string chosen = deviceName ? deviceName() : std::string();
        if (chosen.empty())
            return std::make_unique<TDefaultWaveIn>();
        return std::make_unique<TChosenWaveIn>(chosen);
    };
}
