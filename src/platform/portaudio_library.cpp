#include "platform/portaudio_library.h"

#include <memory>

#include "platform/dynamic_library.h"
#include "platform/sound_libraries.h"

const char* const kPortAudioLibraryMissing = "The PortAudio library (libportaudio.so.2) could not be loaded.";

namespace {

struct TLoadedPortAudio {
    std::unique_ptr<TDynamicLibrary> library;
    TPortAudioLibrary table;
};

// Null when the library or one of its functions is missing: no call can find a null entry.
const TLoadedPortAudio* LoadPortAudio() {
    auto loaded = std::make_unique<TLoadedPortAudio>();
    loaded->library = TDynamicLibrary::OpenSystem("libportaudio.so.2");
    if (!loaded->library->IsLoaded())
        return nullptr;
    bool complete = true;
#define QUILLWAVE_PORTAUDIO_FIND(name)                                                \
    loaded->table.name = loaded->library->Entry<decltype(&::Pa_##name)>("Pa_" #name); \
    complete = complete && loaded->table.name != nullptr;
    QUILLWAVE_PORTAUDIO_FUNCTIONS(QUILLWAVE_PORTAUDIO_FIND)
#undef QUILLWAVE_PORTAUDIO_FIND
    if (!complete)
        return nullptr;
    SilenceLoadedLibrary(*loaded->library);
    return loaded.release();
}

}  // namespace

const TPortAudioLibrary* PortAudioLibrary() {
    // Never freed: PortAudio stays loaded for the process.
    static const TLoadedPortAudio* const loaded = LoadPortAudio();
    return loaded != nullptr ? &loaded->table : nullptr;
}
