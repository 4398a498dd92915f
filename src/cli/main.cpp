// quillwave-cli: drives one record server with command lines from the arguments or stdin.
#include <iostream>
#include <string>
#include <vector>

#include "cli/console.h"
#include "server/record_server.h"

namespace {

const char kUsage[] =
    "Usage: quillwave-cli [options] [command ...]\n"
    "\n"
    "Sends each command (or, with none, each line of standard input) to a record server\n"
    "and prints one line per command: the status, a tab and the result text.\n"
    "Blank lines and lines starting with # are skipped on standard input.\n"
    "\n"
    "Console commands besides the command language:\n"
    "  sleep <ms>          wait that many milliseconds\n"
    "\n"
    "Options:\n"
    "  --help              show this text\n"
    "  --                  end of options\n";

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> commands;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (!optionsEnded && arg.rfind("--", 0) == 0) {
            if (arg == "--") {
                optionsEnded = true;
            } else if (arg == "--help") {
                std::cout << kUsage;
                return 0;
            } else {
                std::cerr << "quillwave-cli: unknown option " << arg << " (see --help)\n";
                return 2;
            }
            continue;
        }
        commands.push_back(arg);
    }

    TRecordServer server;
    TConsole console(server, std::cout);
    if (!commands.empty()) {
        for (const std::string& command : commands)
            console.Run(command);
    } else {
        std::string line;
        while (std::getline(std::cin, line)) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            const size_t first = line.find_first_not_of(" \t");
            if (first == std::string::npos || line[first] == '#')
                continue;
            console.Run(line);
        }
    }
    console.Finish();
    return 0;
}
