#include "capture/sound_libraries.h"

#include <cstdlib>
#include <initializer_list>
#include <mutex>

#include "os/dynamic_library.h"

namespace {

extern "C" void QuietAlsaHandler(const char*, int, const char*, int, const char*, ...) {}
extern "C" void QuietJackHandler(const char*) {}

}  // namespace

void SilenceSoundLibraries() {
    // Once per process: setenv must not race the sound libraries' own threads reading the
    // environment during a later recording.
    static std::once_flag once;
    std::call_once(once, [] { setenv("JACK_NO_START_SERVER", "1", 0); });
}

void SilenceLoadedLibrary(const TDynamicLibrary& library) {
    // Reached by name through the library: ALSA is loaded on its own or as PortAudio's
    // dependency, JACK only as PortAudio's.
    using AlsaHandler = void (*)(const char*, int, const char*, int, const char*, ...);
    using SetAlsaHandler = int (*)(AlsaHandler);
    if (auto set = library.Entry<SetAlsaHandler>("snd_lib_error_set_handler"))
        set(&QuietAlsaHandler);
    using JackHandler = void (*)(const char*);
    using SetJackHandler = void (*)(JackHandler);
    for (const char* name : {"jack_set_error_function", "jack_set_info_function"}) {
        if (auto set = library.Entry<SetJackHandler>(name))
            set(&QuietJackHandler);
    }
}
