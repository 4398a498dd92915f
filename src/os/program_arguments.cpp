#include "os/program_arguments.h"

// Linux hands the bytes over as they were given.
TProgramArguments::TProgramArguments(int argc, char** argv) : texts(argv, argv + argc) {
    for (std::string& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
}
