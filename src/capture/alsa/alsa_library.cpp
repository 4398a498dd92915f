/*
 * Loads libasound.so.2 the first time AlsaLibrary runs, fills a table with each listed ALSA
 * function found by its "snd_" name, and hands every caller that same table, or null for the rest
 * of the process if loading fails.
 */
#include "capture/alsa/alsa_library.h"

#include <memory>

#include "capture/sound_libraries.h"
#include "os/library_loader.h"

const char* const kAlsaLibraryMissing = "The ALSA library (libasound.so.2) could not be loaded.";

namespace {

const TAlsaLibrary* LoadAlsa() {
    TLibraryLoader loader({"libasound.so.2"});
    auto table = std::make_unique<TAlsaLibrary>();
// The macro prefixes each name with "snd_", so X(pcm_open) looks up snd_pcm_open into
// table->pcm_open.
#define QUILLWAVE_ALSA_FIND(name) loader.Find(table->name, "snd_" #name);
    QUILLWAVE_ALSA_FUNCTIONS(QUILLWAVE_ALSA_FIND)
#undef QUILLWAVE_ALSA_FIND
    if (!loader.Finish())
        return nullptr;
    SilenceLoadedLibrary(loader.First());
    return table.release();
}

}  // namespace

const TAlsaLibrary* AlsaLibrary() {
    // Never freed: libasound stays loaded for the process.
    static const TAlsaLibrary* const library = LoadAlsa();
    return library;
}
