/*
 * Loads libopusenc at the first call to OpusLibrary and fills the function table by name. The
 * table is kept only when the loader's Finish succeeds; otherwise it is freed and null is
 * returned.
 */
#include "encoders/opus_library.h"

#include <memory>

#include "os/library_loader.h"

namespace {

const TOpusLibrary* LoadOpus() {
    TLibraryLoader loader({"libopusenc.so.0"});
    auto table = std::make_unique<TOpusLibrary>();
#define QUILLWAVE_OPUS_FIND(name) loader.Find(table->name, #name);
    QUILLWAVE_OPUS_FUNCTIONS(QUILLWAVE_OPUS_FIND)
#undef QUILLWAVE_OPUS_FIND
    if (!loader.Finish())
        return nullptr;
    return table.release();
}

}  // namespace

const char* const kOpusLibraryMissing = "The Opus library (libopusenc.so.0) could not be loaded.";

const TOpusLibrary* OpusLibrary() {
    // Never freed: the library stays loaded for the process.
    static const TOpusLibrary* const library = LoadOpus();
    return library;
}
