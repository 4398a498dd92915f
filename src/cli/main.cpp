// quillwave-cli: drives one record server with command lines from the arguments or stdin.
#include <algorithm>
#include <cstdint>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "capture/capture_devices.h"
#include "capture/chosen_wave_in.h"
#include "capture/default_wave_in.h"
#include "capture/simulated_input.h"
#include "cli/console.h"
#include "cli/line_reader.h"
#include "engine/record_server.h"
#include "engine/recording_session.h"
#include "frontend/help_text.h"
#include "frontend/status_report.h"
#include "os/program_arguments.h"
#include "os/signal_watch.h"

namespace {

// Every argument failure goes through here, so main can return its exit status 2 directly.
int UsageError(const std::string& text) {
    std::cerr << "quillwave-cli: " << text << " (see --help)\n";
    return 2;
}

// --list-devices: one "name<TAB>description" line per capture source.
int ListDevices() {
    std::vector<TCaptureDevice> devices;
    std::string error;
    // On failure ListCaptureDevices fills error instead of devices.
    if (!ListCaptureDevices(devices, error)) {
        std::cerr << "quillwave-cli: the input devices could not be listed: " << error << ".\n";
        return 2;
    }
    for (const TCaptureDevice& d : devices)
        std::cout << d.name << '\t' << d.description << '\n';
    std::cout << std::flush;
    // The flush surfaces a failed write, such as a closed pipe, as exit status 2 instead of 0.
    return std::cout ? 0 : 2;
}

// An option's value: "--name value" or "--name=value". False when it is missing.
bool OptionValue(const std::string& arg, const char* name, int argc, char** argv, int& i,
                 std::string& value) {
    const std::string option = name;
    if (arg == option) {
        // The bare form takes the next argument and advances i past it, so the main loop does not
        // read it as a command.
        if (i + 1 >= argc)
            return false;
        value = argv[++i];
        return true;
    }
    // Reached only after IsOption matched "name=", so the value starts one past the name:
    // "--input=tone" gives "tone". "--input=" gives an empty value and still returns true.
    value = arg.substr(option.size() + 1);
    return true;
}

bool IsOption(const std::string& arg, const char* name) {
    const std::string option = name;
    // A prefix test on "name=", so "--inputs" does not match "--input".
    return arg == option || arg.rfind(option + "=", 0) == 0;
}

// A whole number above 0, times unit; false for anything else.
bool PositiveCount(const std::string& text, int64_t unit, int64_t& value) {
    // At most 12 digits keep stoll in range, and even 999999999999 x 1048576 (about 1.05e18) fits
    // int64. "0" gives 0 and fails the > 0 test.
    if (text.empty() || text.size() > 12 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    value = std::stoll(text) * unit;
    return value > 0;
}

}  // namespace

int main(int argc, char** argv) {
    // A FIFO's reader that goes away fails the recording with a sentence.
    IgnoreBrokenPipes();
    TProgramArguments arguments(argc, argv);
    argv = arguments.Argv();
    std::vector<std::string> commands;
    std::string input = "default";
    std::string device;
    bool deviceGiven = false;
    bool fast = false;
    bool status = false;
    bool json = false;
    bool optionsEnded = false;
    TSessionLimits limits;
    // The window's batch limits, in its units: seconds and mebibytes.
    const struct {
        const char* name;
        int64_t unit;
        // A pointer to member lets one branch of the loop fill any of the four limit fields.
        // "--sizelimit 5" stores 5 x 1048576 = 5242880 bytes.
        int64_t TSessionLimits::*field;
    } kLimits[] = {{"--timelimit", 1, &TSessionLimits::timeLimitSeconds},
                   {"--sizelimit", int64_t{1} << 20, &TSessionLimits::sizeLimitBytes},
                   {"--timeslice", 1, &TSessionLimits::timeSliceSeconds},
                   {"--sizeslice", int64_t{1} << 20, &TSessionLimits::sizeSliceBytes}};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // After "--", and for anything not starting with "--" (including single-dash words), the
        // argument becomes a command, kept in order.
        if (optionsEnded || arg.rfind("--", 0) != 0) {
            commands.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "--help") {
            // Arguments are handled left to right, so "--help --bogus" prints help while "--bogus
            // --help" is a usage error.
            return PrintProgramInfo(TProgram::kConsole, TInfoRequest::kHelp);
        } else if (arg == "--version") {
            return PrintProgramInfo(TProgram::kConsole, TInfoRequest::kVersion);
        } else if (arg == "--fast") {
            fast = true;
        } else if (arg == "--status") {
            status = true;
        } else if (arg == "--json") {
            json = true;
        } else if (arg == "--list-devices") {
            return ListDevices();
        } else if (const auto* limit = std::find_if(std::begin(kLimits), std::end(kLimits),
                                                    [&arg](const auto& l) { return IsOption(arg, l.name); });
                   limit != std::end(kLimits)) {
            std::string value;
            // PositiveCount writes straight into the matched field of limits through the member
            // pointer.
            if (!OptionValue(arg, limit->name, argc, argv, i, value) ||
                !PositiveCount(value, limit->unit, limits.*(limit->field))) {
                return UsageError(std::string(limit->name) + " needs a whole number above 0");
            }
        } else if (IsOption(arg, "--input")) {
            if (!OptionValue(arg, "--input", argc, argv, i, input))
                return UsageError("--input needs a source");
        } else if (IsOption(arg, "--device")) {
            if (!OptionValue(arg, "--device", argc, argv, i, device))
                return UsageError("--device needs a device name");
            deviceGiven = true;
        } else {
            return UsageError("unknown option " + arg);
        }
    }

    if (json && !status)
        return UsageError("--json goes with --status");
    TWaveInFactory factory;
    // Checked after the loop, so the order of --device and --input on the line does not matter.
    if (deviceGiven && input != "default")
        return UsageError("--device and --input " + input + " exclude each other");
    if (deviceGiven) {
        std::string name;
        std::string problem;
        if (!ResolveCaptureDevice(device, name, problem)) {
            std::cerr << "quillwave-cli: " << problem << '\n';
            return 2;
        }
        // The resolved name is captured by value, so the factory returns the same device name on
        // every call.
        factory = ChosenWaveInFactory([name] { return name; });
    } else if (input == "default") {
        factory = DefaultWaveInFactory();
    } else {
        TSimulatedSource source;
        if (!TSimulatedSource::Parse(input, source))
            return UsageError("unknown input " + input);
        // A fast input stands still until the script waits or sleeps, so what the script does first
        // (a cut, a question) finds the recording where it began, not wherever the input raced to.
        factory = [source, fast] {
            auto input = std::make_unique<TSimulatedInput>(source, fast);
            if (fast)
                input->HoldAt(0);
            return std::unique_ptr<TWaveInDevice>(std::move(input));
        };
    }

    // A request to end finishes the file as a stop does instead of cutting it off.
    TSignalWatch signals;
    TRecordServer server(factory);
    TConsole console(server, std::cout, &signals);
    console.SetLimits(limits);
    if (!commands.empty()) {
        // Before each command any pending signal is handed to the console, and a nonzero signal
        // stops the commands still left.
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
            // Drops the CR of CRLF line endings before the blank and comment test.
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            const size_t first = line.find_first_not_of(" \t");
            // Lines that are blank or whose first non-blank character is '#' are skipped.
            if (first == std::string::npos || line[first] == '#')
                continue;
            console.Run(line);
        }
    }
    // The report covers the state after every command ran and is printed before Finish.
    if (status) {
        TStatusExtras extras;
        extras.last = console.LastRecording();
        std::cout << StatusReport(server, extras, json) << std::flush;
    }
    console.Finish();
    return console.ExitStatus();
}
