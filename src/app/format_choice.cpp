/*
 * Maps a -format word to one of four converter ids, matching the id upper-cased or the extension
 * lower-cased. It turns an unknown word, or a converter the exists callback reports unavailable,
 * into a sentence for the user.
 */
#include "app/format_choice.h"

#include "server/text_util.h"

namespace {

struct TFormatName {
    const char* id;
    const char* extension;
    const char* name;
    // The library named here only appears in the problem text.
    const char* library;  // what must load for it, or nullptr
};

constexpr TFormatName kFormats[] = {
    {"OGG", "ogg", "Ogg Vorbis", nullptr},
    {"LMP3", "mp3", "MP3", "liblame_enc.so (with the Debian package libmp3lame0)"},
    {"WACM", "wav", "RIFF WAVE", nullptr},
    {"MONK", "ape", "Monkey's Audio", "libmacdll.so"},
};

const TFormatName* Find(const std::string& word) {
    // One upper-cased and one lower-cased copy cover any letter case, so "Ogg", "ogg" and "OGG"
    // all match; the first matching entry wins.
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

std::string FormatProblem(const std::string& word, const std::function<bool(const std::string&)>& exists) {
    const TFormatName* f = Find(word);
    if (f == nullptr) {
        return "Unknown format \"" + word +
               "\": use OGG, LMP3, WACM or MONK, or the extension ogg, mp3, wav or ape.";
    }
    // An empty exists function skips the availability check, so only an unknown word produces a
    // problem.
    if (exists && !exists(f->id)) {
        return std::string("The format ") + f->name + " (" + f->id + ") is not available: " +
               (f->library != nullptr ? std::string("its library ") + f->library + " could not be loaded."
                                      : std::string("its converter could not be set up."));
    }
    return "";
}
