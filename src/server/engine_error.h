// Internal logic errors and set-up failures travel as their message text; the type lives with the
// lowest layer that throws it.
#pragma once

#include "platform/engine_error.h"
