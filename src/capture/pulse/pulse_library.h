// libpulse's functions, found when a recording or a device list first needs the sound server:
// linked, libpulse (with libsndfile, FLAC, Opus, ...) would load at every start of the program.
// Its header still gives the types and constants.
#pragma once

#include <pulse/pulseaudio.h>

#include <memory>
#include <string>

// Each function Quillwave calls, by its name without the "pa_" prefix.
// clang-format off
#define QUILLWAVE_PULSE_FUNCTIONS(X) \
    X(context_connect) \
    X(context_disconnect) \
    X(context_errno) \
    X(context_get_source_info_by_name) \
    X(context_get_source_info_list) \
    X(context_get_state) \
    X(context_new) \
    X(context_rttime_new) \
    X(context_set_state_callback) \
    X(context_unref) \
    X(operation_unref) \
    X(rtclock_now) \
    X(sample_spec_valid) \
    X(stream_connect_record) \
    X(stream_disconnect) \
    X(stream_drop) \
    X(stream_get_state) \
    X(stream_is_suspended) \
    X(stream_new) \
    X(stream_peek) \
    X(stream_readable_size) \
    X(stream_set_moved_callback) \
    X(stream_set_overflow_callback) \
    X(stream_set_read_callback) \
    X(stream_set_state_callback) \
    X(stream_set_suspended_callback) \
    X(stream_unref) \
    X(strerror) \
    X(threaded_mainloop_free) \
    X(threaded_mainloop_get_api) \
    X(threaded_mainloop_lock) \
    X(threaded_mainloop_new) \
    X(threaded_mainloop_signal) \
    X(threaded_mainloop_start) \
    X(threaded_mainloop_stop) \
    X(threaded_mainloop_unlock) \
    X(threaded_mainloop_wait)
// clang-format on

struct TPulseLibrary {
// NOLINTNEXTLINE(bugprone-macro-parentheses): the argument is the member's name
#define QUILLWAVE_PULSE_ENTRY(name) decltype(&::pa_##name) name = nullptr;
    QUILLWAVE_PULSE_FUNCTIONS(QUILLWAVE_PULSE_ENTRY)
#undef QUILLWAVE_PULSE_ENTRY
};

// The soname PulseLibrary loads.
constexpr const char* kPulseSoname = "libpulse.so.0";
// What a caller tells when PulseLibrary() is null.
constexpr const char* kPulseLibraryMissing =
    "The sound server's library (libpulse.so.0) could not be loaded.";

// libpulse.so.0's functions, loaded by the first call (from any thread) and kept until the
// process ends, as libpulse's threads may outlive any owner; null when it cannot be loaded.
const TPulseLibrary* PulseLibrary();

// The functions of the system library of that soname, which then stays loaded; null when it or
// one of the functions is missing. PulseLibrary's loader, for the tests too.
std::unique_ptr<const TPulseLibrary> LoadPulseLibrary(const std::string& soname);
