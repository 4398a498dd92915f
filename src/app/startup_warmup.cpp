#include "app/startup_warmup.h"

#ifdef QUILLWAVE_FONTCONFIG
#include <fontconfig/fontconfig.h>
#endif

#include "encoders/lame_converter.h"
#include "encoders/mac_converter.h"
#include "os/dynamic_library.h"

TStartupWarmup::TStartupWarmup() {
    thread = std::thread([this] {
        // The converters open these at once, as the window is built.
        for (const char* name : {TLAMEConverter::kLibraryName, TMACConverter::kLibraryName})
            libraries.push_back(std::make_unique<TDynamicLibrary>(name));
#ifdef QUILLWAVE_FONTCONFIG
        // FcInit sets the process's configuration atomically: safe beside Qt's own call.
        FcInit();
#endif
    });
}

TStartupWarmup::~TStartupWarmup() {
    if (thread.joinable())
        thread.join();
}
