/*
 * Fills the libgsm table at run time from libgsm.so.1, once per process, looking up each listed
 * function under its gsm_ name; if the loader's Finish fails, every call returns null.
 */
#include "encoders/acm/gsm_library.h"

#include <memory>

#include "os/library_loader.h"

const char* const kGsmLibraryMissing = "The GSM 6.10 library (libgsm.so.1) could not be loaded.";

namespace {

const TGsmLibrary* LoadGsm() {
    TLibraryLoader loader({"libgsm.so.1"});
    auto table = std::make_unique<TGsmLibrary>();
#define QUILLWAVE_GSM_FIND(name) loader.Find(table->name, "gsm_" #name);
    QUILLWAVE_GSM_FUNCTIONS(QUILLWAVE_GSM_FIND)
#undef QUILLWAVE_GSM_FIND
    if (!loader.Finish())
        return nullptr;
    return table.release();
}

}  // namespace

const TGsmLibrary* GsmLibrary() {
    // Never freed: libgsm stays loaded for the process.
    static const TGsmLibrary* const library = LoadGsm();
    return library;
}
