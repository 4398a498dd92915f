#include "platform/pulse_library.h"

std::unique_ptr<const TPulseLibrary> LoadPulseLibrary(const std::string& soname) {
    auto table = std::make_unique<TPulseLibrary>();
    table->library = TDynamicLibrary::OpenSystem(soname);
    if (!table->library->IsLoaded())
        return nullptr;
    // An older libpulse without one of them is as good as none: no call can find a null entry.
    bool complete = true;
#define QUILLWAVE_PULSE_FIND(name)                                            \
    table->name = table->library->Entry<decltype(&::pa_##name)>("pa_" #name); \
    complete = complete && table->name != nullptr;
    QUILLWAVE_PULSE_FUNCTIONS(QUILLWAVE_PULSE_FIND)
#undef QUILLWAVE_PULSE_FIND
    if (!complete)
        return nullptr;
    return table;
}

const TPulseLibrary* PulseLibrary() {
    // Never freed: libpulse stays loaded for the process.
    static const TPulseLibrary* const library = LoadPulseLibrary(kPulseSoname).release();
    return library;
}
