// Command lines from standard input, one at a time.
#pragma once

#include <string>

#include "os/console_input.h"

class TConsole;
class TSignalWatch;

class TLineReader {
  public:
    // The next line; false at the end of input or when a request to end came first. Waiting
    // for input keeps an eye on the recording, so a failure is told while the script is idle.
    bool Next(TSignalWatch& signals, TConsole& console, std::string& line);

  private:
    TConsoleInput input;
    std::string pending;
    bool ended = false;
};
