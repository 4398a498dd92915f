// Not part of the library's interface: lets the tests read back what libmp3lame was told.
#pragma once

#include <lame/lame.h>

#include "lame_enc.h"

extern "C" {
// The libmp3lame settings of a stream, or null for an unknown handle.
lame_global_flags* LameEncFlags(BE_STREAM handle);
typedef lame_global_flags* (*LAME_ENC_FLAGS)(BE_STREAM);
}
