/*
 * Maps a word, either a format id in any case or an extension, to one of the six known formats. It
 * then settles the id and file name of a recording from an optional -format word and the output
 * name. Any reason the choice cannot be used goes into the result's problem text as a message for
 * the user: the word is unknown, the format cannot be loaded, or the format contradicts the
 * extension.
 */
#include "frontend/format_choice.h"

#include <filesystem>
#include <system_error>

#include "core/text_util.h"
#include "frontend/file_naming.h"

namespace {

struct TFormatName {
    const char* id;
    const char* extension;
    const char* name;
    const char* library;  // what must load for it, or nullptr
};

constexpr TFormatName kFormats[] = {
    {"OGG", "ogg", "Ogg Vorbis", nullptr},
    {"LMP3", "mp3", "MP3", "liblame_enc.so (with the Debian package libmp3lame0)"},
    {"WACM", "wav", "RIFF WAVE", nullptr},
    {"MONK", "ape", "Monkey's Audio", "libmacdll.so"},
    {"FLAC", "flac", "FLAC", nullptr},
    {"OPUS", "opus", "Opus", nullptr},
};

// Ids are compared in upper case and extensions in lower case, so "OGG", "Mp3" and "flac" all
// match; the first match in the table wins.
const TFormatName* Find(const std::string& word) {
    const std::string upper = UpperText(word);
    const std::string lower = LowerText(word);
    for (const TFormatName& f : kFormats) {
        if (upper == f.id || lower == f.extension)
            return &f;
    }
    return nullptr;
}

}  // namespace

std::string FormatIdFor(const std::string& word) {
    const TFormatName* f = Find(word);
    return f != nullptr ? f->id : "";
}

// An empty result means no problem. When exists is an empty function, availability is not checked
// at all.
std::string FormatProblem(const std::string& word, const std::function<bool(const std::string&)>& exists) {
    const TFormatName* f = Find(word);
    if (f == nullptr) {
        return "Unknown format \"" + word +
               "\": use OGG, LMP3, WACM, MONK, FLAC or OPUS, or the extension ogg, mp3, wav, ape, flac or opus.";
    }
    if (exists && !exists(f->id)) {
        return std::string("The format ") + f->name + " (" + f->id + ") is not available: " +
               (f->library != nullptr ? std::string("its library ") + f->library + " could not be loaded."
                                      : std::string("its converter could not be set up."));
    }
    return "";
}

std::string FormatNameFor(const std::string& word) {
    const TFormatName* f = Find(word);
    return f != nullptr ? f->name : "";
}

std::string FormatExtensionFor(const std::string& word) {
    const TFormatName* f = Find(word);
    return f != nullptr ? f->extension : "";
}

TOutputFormat OutputFormatFor(const std::string& formatWord, const std::string& outputName,
                              const std::function<bool(const std::string&)>& exists) {
    TOutputFormat out;
    out.name = outputName;
    const std::string extension = ExtractFileExtension(outputName);
    // "take.OGG" names Ogg Vorbis too.
    const TFormatName* named = extension.size() > 1 ? Find(extension.substr(1)) : nullptr;
    // Without -format, the format follows the extension. An unknown or missing extension leaves
    // the id empty and the problem text unset.
    if (formatWord.empty()) {
        if (named != nullptr) {
            out.id = named->id;
            out.problem = FormatProblem(named->id, exists);
        }
        return out;
    }
    // This is set even for an unknown word, which then returns below with an empty id.
    out.problem = FormatProblem(formatWord, exists);
    const TFormatName* chosen = Find(formatWord);
    if (chosen == nullptr)
        return out;
    out.id = chosen->id;
    if (outputName.empty())
        return out;
    // A FIFO or device is written under its own name.
    std::error_code ignored;
    // A name that does not exist, or cannot be examined, counts as an ordinary file here.
    const auto type = std::filesystem::status(outputName, ignored).type();
    const bool special = type != std::filesystem::file_type::not_found &&
                         type != std::filesystem::file_type::none &&
                         type != std::filesystem::file_type::regular;
    // "-format flac" with the name "take" gives "take.flac".
    if (extension.empty() && !special) {
        out.name = outputName + "." + chosen->extension;
    } else if (named != nullptr && named != chosen && out.problem.empty()) {
        out.problem = "The output name \"" + outputName + "\" is that of a " + named->name +
                      " file, but -format " + formatWord + " records " + chosen->name + ": name it \"" +
                      ChangeFileExtension(outputName, std::string(".") + chosen->extension) +
                      "\", or leave -format out.";
    }
    return out;
}
