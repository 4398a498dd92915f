// G.711 companding of 16-bit samples, with the ITU-T G.191 reference quantisation (truncation of the
// one's-complement magnitude).
#pragma once

#include <cstdint>

uint8_t LinearToALaw(int16_t sample);
uint8_t LinearToMuLaw(int16_t sample);
