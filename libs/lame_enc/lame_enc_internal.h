// Not part of the library's interface: the test build (LAME_ENC_TEST_HOOK) lets the tests read back
// what libmp3lame was told. The release library exports nothing of it.
#pragma once

#include <lame/lame.h>

#include "lame_enc.h"

extern "C" {
// The libmp3lame settings of a stream, or null for an unknown handle.
lame_global_flags* LameEncFlags(HBE_STREAM handle);
typedef lame_global_flags* (*LAME_ENC_FLAGS)(HBE_STREAM);
}
