// "-format": a converter id (OGG, LMP3, WACM, MONK) or the extension of its files (ogg, mp3,
// wav, ape), in any letter case.
#pragma once

#include <functional>
#include <string>

// The converter id the word names; empty when it names none.
std::string FormatIdFor(const std::string& word);

// Why the format cannot be used, as a sentence; empty when it can. exists tells whether a
// converter id is available (its library loaded).
std::string FormatProblem(const std::string& word, const std::function<bool(const std::string&)>& exists);
