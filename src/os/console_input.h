// Standard input of the console, waited for together with requests to end, so the program's
// loop stays in charge while a script is idle.
#pragma once

#include <memory>
#include <string>

class TSignalWatch;

class TConsoleInput {
  public:
    TConsoleInput();
    ~TConsoleInput();
    TConsoleInput(const TConsoleInput&) = delete;
    TConsoleInput& operator=(const TConsoleInput&) = delete;

    // Waits at most ms milliseconds for input or a request to end and appends what arrived to
    // text. False once the input has ended and everything was handed over.
    bool Wait(TSignalWatch& signals, int ms, std::string& text);

  private:
    struct TState;
    std::shared_ptr<TState> state;
};
