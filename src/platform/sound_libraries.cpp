#include "platform/sound_libraries.h"

#include <dlfcn.h>

#include <cstdlib>
#include <initializer_list>
#include <mutex>

#include "platform/dynamic_library.h"

namespace {

extern "C" void QuietAlsaHandler(const char*, int, const char*, int, const char*, ...) {}
extern "C" void QuietJackHandler(const char*) {}

}  // namespace

void SilenceSoundLibraries() {
    // Once per process: setenv must not race the sound libraries' own threads reading the
    // environment during a later recording.
    static std::once_flag once;
    std::call_once(once, [] {
        using AlsaHandler = void (*)(const char*, int, const char*, int, const char*, ...);
        using SetAlsaHandler = int (*)(AlsaHandler);
        if (auto set = reinterpret_cast<SetAlsaHandler>(dlsym(RTLD_DEFAULT, "snd_lib_error_set_handler")))
            set(&QuietAlsaHandler);
        setenv("JACK_NO_START_SERVER", "1", 0);
    });
}

void SilenceLoadedLibrary(const TDynamicLibrary& library) {
    // Reached by name: JACK is there only as PortAudio's dependency.
    using JackHandler = void (*)(const char*);
    using SetJackHandler = void (*)(JackHandler);
    for (const char* name : {"jack_set_error_function", "jack_set_info_function"}) {
        if (auto set = library.Entry<SetJackHandler>(name))
            set(&QuietJackHandler);
    }
}
