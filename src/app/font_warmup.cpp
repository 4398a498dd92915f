#include "app/font_warmup.h"

#ifdef QUILLWAVE_FONTCONFIG
#include <fontconfig/fontconfig.h>
#endif

TFontWarmup::TFontWarmup() {
#ifdef QUILLWAVE_FONTCONFIG
    // FcInit sets the process's configuration atomically: safe beside Qt's own call.
    thread = std::thread([] { FcInit(); });
#endif
}

TFontWarmup::~TFontWarmup() {
    if (thread.joinable())
        thread.join();
}
