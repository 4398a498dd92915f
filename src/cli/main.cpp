// quillwave-cli: drives one record server with command lines from the arguments or stdin.
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/help_text.h"
#include "cli/console.h"
#include "cli/line_reader.h"
#include "platform/default_wave_in.h"
#include "platform/program_arguments.h"
#include "platform/signal_watch.h"
#include "platform/simulated_input.h"
#include "server/record_server.h"

namespace {

int UsageError(const std::string& text) {
    std::cerr << "quillwave-cli: " << text << " (see --help)\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    TProgramArguments arguments(argc, argv);
    argv = arguments.Argv();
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
            return PrintProgramInfo(TProgram::kConsole, TInfoRequest::kHelp);
        } else if (arg == "--version") {
            return PrintProgramInfo(TProgram::kConsole, TInfoRequest::kVersion);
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

    // A request to end finishes the file as a stop does instead of cutting it off.
    TSignalWatch signals;
    TRecordServer server(factory);
    TConsole console(server, std::cout, &signals);
    if (!commands.empty()) {
        for (const std::string& command : commands) {
            console.NoteSignal(signals.Take());
            if (console.Signal() != 0)
                break;
            console.Run(command);
        }
    } else {
        TLineReader reader;
        std::string line;
        while (reader.Next(signals, console, line)) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            const size_t first = line.find_first_not_of(" \t");
            if (first == std::string::npos || line[first] == '#')
                continue;
            console.Run(line);
        }
    }
    console.Finish();
    return console.ExitStatus();
}
