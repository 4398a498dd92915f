// Numbering of output file names: Snippet9.ogg is followed by Snippet10.ogg.
#pragma once

#include <functional>
#include <string>

// Counts the digits at the end of the base name up by one, as an odometer. Without a number,
// false (name unchanged) unless force, which appends "1". minDigits pads the number with zeros.
bool IncrementFileNumber(std::string& name, bool force, int minDigits);

// The extension from the last dot of the file name ("" when there is none), and the name with
// its extension replaced (newExtension with its dot, or empty to drop it).
std::string ExtractFileExtension(const std::string& name);
std::string ChangeFileExtension(const std::string& name, const std::string& newExtension);

// The name a recording goes on in after name: its number counted up (take7.wav -> take8.wav), or
// "-1" behind a name without one (take.wav -> take-1.wav); counted on past names that are taken.
std::string NextNumberedName(const std::string& name, const std::function<bool(const std::string&)>& taken);
