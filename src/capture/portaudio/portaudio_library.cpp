/*
 * Loads libportaudio.so.2 once and fills the function table from its Pa_ symbols. A missing
 * library or symbol leaves the table null for the whole process.
 */
#include "capture/portaudio/portaudio_library.h"

#include <memory>

#include "capture/sound_libraries.h"
#include "os/library_loader.h"

const char* const kPortAudioLibraryMissing = "The PortAudio library (libportaudio.so.2) could not be loaded.";

namespace {

const TPortAudioLibrary* LoadPortAudio() {
    TLibraryLoader loader({"libportaudio.so.2"});
    auto table = std::make_unique<TPortAudioLibrary>();
// Each member is looked up under its name with the Pa_ prefix, for example Initialize as
// Pa_Initialize.
#define QUILLWAVE_PORTAUDIO_FIND(name) loader.Find(table->name, "Pa_" #name);
    QUILLWAVE_PORTAUDIO_FUNCTIONS(QUILLWAVE_PORTAUDIO_FIND)
#undef QUILLWAVE_PORTAUDIO_FIND
    if (!loader.Finish())
        return nullptr;
    SilenceLoadedLibrary(loader.First());
    return table.release();
}

}  // namespace

const TPortAudioLibrary* PortAudioLibrary() {
    // Never freed: PortAudio stays loaded for the process.
    static const TPortAudioLibrary* const library = LoadPortAudio();
    return library;
}
