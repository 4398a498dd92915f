// What --help and --version print for both programs, before anything else starts.
#pragma once

#include <string>

enum class TProgram { kWindow, kConsole };

enum class TInfoRequest { kNone, kHelp, kVersion };

// One line, for example "quillwave-cli 1.0.0 (build 1)".
std::string ProgramVersionLine(TProgram program);
std::string ProgramHelpText(TProgram program);

// "--help" or "--version" among the window's arguments, where no option takes it as its value.
// Anything else keeps its meaning for the running copy.
TInfoRequest WindowInfoRequest(int argc, const char* const* argv);

// Prints the help or the version to standard output; returns the exit status for the process.
int PrintProgramInfo(TProgram program, TInfoRequest request);
