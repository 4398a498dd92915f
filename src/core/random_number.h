// Numbers no two runs of the program share: stream serials, temporary names.
#pragma once

#include <cstdint>

// A fresh random number from the system's source.
uint32_t RandomNumber();
