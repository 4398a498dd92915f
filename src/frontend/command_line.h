// The parsed form of one command line of the program.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TCommandLine {
    bool HasWords = false;
    bool BatchActive = true;
    bool Silent = false;
    bool CloseOnStop = false;
    bool DoMinimize = false;
    bool DoRestore = false;
    bool NoFocus = false;
    bool DoRecord = false;
    bool DoStop = false;
    bool DoPause = false;
    bool DoResume = false;
    bool DoCut = false;
    bool DoQuit = false;
    bool Overwrite = false;
    bool Sequential = false;
    int32_t MinDigitsOption = -1;
    int32_t TimeLimit = 0;
    int32_t TimeSlice = 0;
    int64_t SizeLimit = 0;
    int64_t SizeSlice = 0;
    std::string OutputFile;
    std::string PresetFile;
    std::string FilterFile;
    // Only asks the running copy what it is doing ("-status"); nothing else is carried out.
    bool DoStatus = false;
    // Date and time fields in the output name are expanded ("-strftime").
    bool Strftime = false;
    // "-format": a converter id or extension, activated before the output name is completed.
    std::string FormatId;
    // "-device": the input device for this run, by name or description.
    std::string Device;
    // "--json" with "-status": the answer as one JSON object.
    bool Json = false;

    TCommandLine() = default;
    explicit TCommandLine(const std::string& text);

    // Resets only HasWords and BatchActive: other options stay from earlier command lines.
    void Parse(const std::string& text);
    // Batch mode: a command line with words is in force and has not been switched off.
    bool BatchMode() const { return HasWords && BatchActive; }
    // Acts only on a recording that runs (-stop, -cut, -pause, -resume): with no copy running it
    // starts none.
    bool OnlyForRunningCopy() const;
};

// The raw argument text of a start: the arguments joined by blanks, each one that contains a
// blank or tab, or is empty, in double quotes, so the tokenizer splits it into the same words.
std::string JoinArguments(int argc, const char* const* argv);
std::string JoinArguments(const std::vector<std::string>& arguments);

// The text a later start hands over: relative output, preset and filter names made absolute in
// the folder the start was made in (cwd), since the running copy's folder is another.
std::string WithAbsoluteNames(const std::string& text, const TCommandLine& line, const std::string& cwd);
