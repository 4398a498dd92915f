// quillwave-cli: drives one record server with command lines from the arguments or stdin.
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "cli/console.h"
#include "platform/portaudio_wave_in.h"
#include "platform/simulated_input.h"
#include "server/record_server.h"

namespace {

const char kUsage[] =
    "Usage: quillwave-cli [options] [command ...]\n"
    "\n"
    "Sends each command (or, with none, each line of standard input) to a record server\n"
    "and prints one line per command: the status, a tab and the result text.\n"
    "Blank lines and lines starting with # are skipped on standard input.\n"
    "A recording still running at the end is stopped.\n"
    "\n"
    "Console commands besides the command language:\n"
    "  sleep <ms>          wait that many milliseconds\n"
    "  wait input          wait until a file input has been recorded completely\n"
    "\n"
    "Options:\n"
    "  --input <source>    where audio comes from: default (the default input device),\n"
    "                      tone[:<Hz>[:<dBFS>]] (default 1000 Hz at -6 dBFS), silence,\n"
    "                      or file:<path.wav> (16-bit PCM in the recording's format)\n"
    "  --fast              deliver simulated input as fast as it is recorded\n"
    "  --help              show this text\n"
    "  --                  end of options\n";

int UsageError(const std::string& text) {
    std::cerr << "quillwave-cli: " << text << " (see --help)\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> commands;
    std::string input = "default";
    bool fast = false;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (optionsEnded || arg.rfind("--", 0) != 0) {
            commands.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "--help") {
            std::cout << kUsage;
            return 0;
        } else if (arg == "--fast") {
            fast = true;
        } else if (arg == "--input" || arg.rfind("--input=", 0) == 0) {
            if (arg == "--input") {
                if (i + 1 >= argc)
                    return UsageError("--input needs a source");
                input = argv[++i];
            } else {
                input = arg.substr(8);
            }
        } else {
            return UsageError("unknown option " + arg);
        }
    }

    TWaveInFactory factory;
    if (input == "default") {
        factory = DefaultWaveInFactory();
    } else {
        TSimulatedSource source;
        if (!TSimulatedSource::Parse(input, source))
            return UsageError("unknown input " + input);
        factory = [source, fast] {
            return std::unique_ptr<TWaveInDevice>(new TSimulatedInput(source, fast));
        };
    }

    TRecordServer server(factory);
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
