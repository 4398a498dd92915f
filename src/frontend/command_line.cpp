/*
 * Turns one command line into TCommandLine fields, word by word, and builds the text a later start
 * hands to a running copy. Parse only ever switches flags on and overwrites values, so options
 * from earlier command lines stay in force. JoinArguments quotes words so that TCommandTokenizer
 * splits the joined text back into the same words. WithAbsoluteNames then appends absolute forms
 * of the relative names that Parse found.
 */
#include "frontend/command_line.h"

#include <algorithm>

#include "core/command_tokenizer.h"
#include "core/text_util.h"

TCommandLine::TCommandLine(const std::string& text) {
    if (!text.empty())
        Parse(text);
}

void TCommandLine::Parse(const std::string& text) {
    HasWords = false;
    BatchActive = true;
    TCommandTokenizer tokens(text);
    // Yields the next integer word, or fallback when the next word is not an integer, so a bare
    // "-mindigits" leaves the option at -1.
    auto nextNumber = [&tokens](int32_t fallback) {
        int32_t value = 0;
        return tokens.NextInteger(value) ? value : fallback;
    };
    // The int32 count times this int64 constant is computed in 64 bits: "-sizelimit 5000" gives
    // 5000 x 1048576 = 5242880000, which would overflow 32 bits.
    constexpr int64_t kMebibyte = int64_t{1024} * 1024;
    // The loop ends at the first empty word, that is, when the text is used up.
    while (!tokens.PeekWord().empty()) {
        const std::string word = tokens.NextWord();
        HasWords = true;
        const std::string option = LowerText(word);
        // Accepted but does nothing, since BatchActive was already set true above.
        if (option == "-batch") {
        } else if (option == "-nofocus") {
            NoFocus = true;
        } else if (option == "-record") {
            DoRecord = true;
        } else if (option == "-stop") {
            DoStop = true;
        } else if (option == "-pause") {
            DoPause = true;
        } else if (option == "-resume") {
            DoResume = true;
        } else if (option == "-cut") {
            DoCut = true;
        } else if (option == "-quit") {
            DoQuit = true;
        } else if (option == "-minimize") {
            DoMinimize = true;
        } else if (option == "-restore") {
            DoRestore = true;
        } else if (option == "-silent") {
            Silent = true;
        } else if (option == "-tos") {
            CloseOnStop = true;
        } else if (option == "-overwrite") {
            Overwrite = true;
        } else if (option == "-sequential") {
            Sequential = true;
        } else if (option == "-mindigits") {
            MinDigitsOption = nextNumber(-1);
        } else if (option == "-timelimit") {
            TimeLimit = nextNumber(0);
        } else if (option == "-timeslice") {
            TimeSlice = nextNumber(0);
        } else if (option == "-sizelimit") {
            SizeLimit = nextNumber(0) * kMebibyte;
        } else if (option == "-sizeslice") {
            SizeSlice = nextNumber(0) * kMebibyte;
        } else if (option == "-preset") {
            PresetFile = tokens.NextWord();
        } else if (option == "-filter") {
            FilterFile = tokens.NextWord();
        } else if (option == "--json" || option == "-json") {
            Json = true;
        } else if (option == "-status") {
            DoStatus = true;
        } else if (option == "-strftime") {
            Strftime = true;
        } else if (option == "-format") {
            FormatId = tokens.NextWord();
        } else if (option == "-device") {
            Device = tokens.NextWord();
        } else if (option == "-output") {
            OutputFile = tokens.NextWord();
        } else {
            OutputFile = word;
        }
    }
}

// For example, "-stop" alone gives true, but "-stop -record" gives false, because that line can
// also start a recording.
bool TCommandLine::OnlyForRunningCopy() const {
    const bool acts = DoStop || DoCut || DoPause || DoResume;
    return acts && !DoRecord && !DoQuit && !DoMinimize && !DoRestore;
}

std::string WithAbsoluteNames(const std::string& text, const TCommandLine& line, const std::string& cwd) {
    std::string out = text;
    auto absolute = [&](const char* option, const std::string& name) {
        // Leaves out names that are unset or already absolute, and does nothing when the folder is
        // unknown.
        if (name.empty() || name[0] == '/' || cwd.empty())
            return;
        // Avoids a doubled slash: "/home/u/" with "a.ogg" gives "/home/u/a.ogg".
        const std::string full = cwd.back() == '/' ? cwd + name : cwd + "/" + name;
        // The last one given counts, so the absolute name goes at the end.
        out += std::string(out.empty() ? "" : " ") + option + " \"" + full + "\"";
    };
    absolute("-output", line.OutputFile);
    absolute("-preset", line.PresetFile);
    absolute("-filter", line.FilterFile);
    return out;
}

std::string JoinArguments(int argc, const char* const* argv) {
    // Drops argv[0], the program itself; std::min keeps argc 0 from building a range that starts
    // past the end.
    return JoinArguments(std::vector<std::string>(argv + std::min(argc, 1), argv + argc));
}

std::string JoinArguments(const std::vector<std::string>& arguments) {
    std::string text;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& arg = arguments[i];
        if (i > 0)
            text += ' ';
        // An empty word is quoted too, so that it survives as a word instead of vanishing between
        // two blanks.
        if (arg.empty() || arg.find_first_of(" \t") != std::string::npos) {
            text += '"' + arg + '"';
        } else {
            text += arg;
        }
    }
    return text;
}
