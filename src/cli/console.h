// The headless command console: one command line in, one "status<TAB>result" line out.
#pragma once

#include <ostream>
#include <string>

class TRecordServer;

class TConsole {
  public:
    TConsole(TRecordServer& server, std::ostream& out);

    // Runs one line and prints exactly one answer line, flushed at once.
    void Run(const std::string& line);
    // What a script's end means: a running recording is stopped.
    void Finish();

  private:
    int WaitForInput();
    int RunConsoleWord(const std::string& word, const std::string& rest, bool& handled);

    TRecordServer& server;
    std::ostream& out;
};
