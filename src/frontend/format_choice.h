// "-format": a converter id (OGG, LMP3, WACM, MONK, FLAC, OPUS) or the extension of its files
// (ogg, mp3, wav, ape, flac, opus), in any letter case.
#pragma once

#include <functional>
#include <string>

// The converter id the word names; empty when it names none.
std::string FormatIdFor(const std::string& word);

// Why the format cannot be used, as a sentence; empty when it can. exists tells whether a
// converter id is available (its library loaded).
std::string FormatProblem(const std::string& word, const std::function<bool(const std::string&)>& exists);

// The format a start records in and the name it writes, so that a file never carries another
// format's extension. formatWord is "-format"'s word, or empty when none was given: then a known
// extension of the output name chooses the format (id empty: the active one stays). With a
// format given, a name without an extension takes the format's; one with another format's
// extension is refused. problem: why the start cannot go ahead, as a sentence.
struct TOutputFormat {
    std::string id;
    std::string name;
    std::string problem;
};
TOutputFormat OutputFormatFor(const std::string& formatWord, const std::string& outputName,
                              const std::function<bool(const std::string&)>& exists);

// "Ogg Vorbis" for OGG or ogg; empty when the word names no format.
std::string FormatNameFor(const std::string& word);
// "ogg" for OGG; empty when the word names no format.
std::string FormatExtensionFor(const std::string& word);
