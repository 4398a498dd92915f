// The arguments Qt takes for itself (-style, -platform, -display, ...) are Qt's: they reach Qt
// and never the program's own command line, where a value like "Fusion" would become a name.
#pragma once

#include <string>
#include <vector>

// argv without argv[0] and without Qt's own options and their values.
std::vector<std::string> ArgumentsWithoutQtOptions(int argc, const char* const* argv);
