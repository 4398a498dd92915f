// The program's arguments as UTF-8, whatever the system hands to main.
#pragma once

#include <string>
#include <vector>

class TProgramArguments {
  public:
    TProgramArguments(int argc, char** argv);
    TProgramArguments(const TProgramArguments&) = delete;
    TProgramArguments& operator=(const TProgramArguments&) = delete;

    // argv as main receives it, with a null pointer at its end; valid while this object lives.
    char** Argv() { return pointers.data(); }
    int Argc() const { return static_cast<int>(pointers.size()) - 1; }

  private:
    std::vector<std::string> texts;
    std::vector<char*> pointers;
};
