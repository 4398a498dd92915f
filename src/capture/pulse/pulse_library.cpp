/*
 * Fills libpulse's function table from the library of a given soname, and keeps one table for the
 * process.
 */
#include "capture/pulse/pulse_library.h"

#include "os/library_loader.h"

std::unique_ptr<const TPulseLibrary> LoadPulseLibrary(const std::string& soname) {
    TLibraryLoader loader({soname.c_str()});
    auto table = std::make_unique<TPulseLibrary>();
// Each member is looked up under its name with the pa_ prefix, and Finish decides whether the
// whole table is usable.
#define QUILLWAVE_PULSE_FIND(name) loader.Find(table->name, "pa_" #name);
    QUILLWAVE_PULSE_FUNCTIONS(QUILLWAVE_PULSE_FIND)
#undef QUILLWAVE_PULSE_FIND
    if (!loader.Finish())
        return nullptr;
    return table;
}

const TPulseLibrary* PulseLibrary() {
    // Never freed: libpulse stays loaded for the process.
    static const TPulseLibrary* const library = LoadPulseLibrary(kPulseSoname).release();
    return library;
}
