/*
 * Loads libFLAC once per process and fills a table with each listed function, found by name; the
 * static in FlacLibrary keeps the result, which is null when loading fails.
 */
#include "encoders/flac_library.h"

#include <memory>

#include "os/library_loader.h"

namespace {

const TFlacLibrary* LoadFlac() {
    TLibraryLoader loader({"libFLAC.so.12"});
    auto table = std::make_unique<TFlacLibrary>();
// Stringizing gives each member its symbol's name.
#define QUILLWAVE_FLAC_FIND(name) loader.Find(table->name, #name);
    QUILLWAVE_FLAC_FUNCTIONS(QUILLWAVE_FLAC_FIND)
#undef QUILLWAVE_FLAC_FIND
    if (!loader.Finish())
        return nullptr;
    return table.release();
}

}  // namespace

const char* const kFlacLibraryMissing = "The FLAC library (libFLAC.so.12) could not be loaded.";

const TFlacLibrary* FlacLibrary() {
    // Never freed: the library stays loaded for the process.
    static const TFlacLibrary* const library = LoadFlac();
    return library;
}
