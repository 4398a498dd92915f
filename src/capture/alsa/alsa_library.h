// ALSA's functions, found when a recording or a device list first needs ALSA: linked, libasound
// would load at every start of the program. Its header still gives the types and constants.
#pragma once

#include <alsa/asoundlib.h>

// Each function Quillwave calls, by its name without the "snd_" prefix.
// clang-format off
#define QUILLWAVE_ALSA_FUNCTIONS(X) \
    X(device_name_free_hint) \
    X(device_name_get_hint) \
    X(device_name_hint) \
    X(pcm_close) \
    X(pcm_delay) \
    X(pcm_drop) \
    X(pcm_hw_params) \
    X(pcm_hw_params_any) \
    X(pcm_hw_params_set_access) \
    X(pcm_hw_params_set_buffer_size_near) \
    X(pcm_hw_params_set_channels) \
    X(pcm_hw_params_set_format) \
    X(pcm_hw_params_set_period_size_near) \
    X(pcm_hw_params_set_rate) \
    X(pcm_hw_params_sizeof) \
    X(pcm_open) \
    X(pcm_poll_descriptors) \
    X(pcm_poll_descriptors_count) \
    X(pcm_poll_descriptors_revents) \
    X(pcm_prepare) \
    X(pcm_readi) \
    X(pcm_recover) \
    X(pcm_start) \
    X(pcm_state) \
    X(pcm_sw_params) \
    X(pcm_sw_params_current) \
    X(pcm_sw_params_set_avail_min) \
    X(pcm_sw_params_sizeof) \
    X(strerror)
// clang-format on

struct TAlsaLibrary {
// NOLINTNEXTLINE(bugprone-macro-parentheses): the argument is the member's name
#define QUILLWAVE_ALSA_ENTRY(name) decltype(&::snd_##name) name = nullptr;
    QUILLWAVE_ALSA_FUNCTIONS(QUILLWAVE_ALSA_ENTRY)
#undef QUILLWAVE_ALSA_ENTRY
};

// libasound.so.2's functions, loaded by the first call (from any thread) and kept until the
// process ends; null when it cannot be loaded.
const TAlsaLibrary* AlsaLibrary();

// What a caller tells when AlsaLibrary() is null.
extern const char* const kAlsaLibraryMissing;
