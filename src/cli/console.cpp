#include "cli/console.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <thread>

#include "capture/simulated_input.h"
#include "core/command_tokenizer.h"
#include "core/text_util.h"
#include "encoders/converter.h"
#include "encoders/converters.h"
#include "engine/filter_slots.h"
#include "engine/record_server.h"
#include "frontend/exit_status.h"
#include "os/signal_watch.h"

namespace {

// How often a wait looks at the recording (a request to end ends it at once). Every look wakes
// the program, so no more often than a failed recording needs to be noticed.
constexpr int kCheckMs = 200;

}  // namespace

TConsole::TConsole(TRecordServer& s, std::ostream& o, TSignalWatch* w) : server(s), out(o), signals(w) {}

int TConsole::RunConsoleWord(const std::string& word, const std::string& rest, bool& handled) {
    handled = true;
    if (word == "wait") {
        TCommandTokenizer tokens(rest);
        const std::string what = LowerText(tokens.NextWord());
        if (what == "time") {
            const std::string ms = tokens.NextWord();
            char* end = nullptr;
            const long long value = ms.empty() ? -1 : std::strtoll(ms.c_str(), &end, 10);
            if (ms.empty() || *end != '\0' || value < 0)
                return csSyntax;
            return WaitForStreamTime(value);
        }
        if (what != "input")
            return csSyntax;
        return WaitForInput();
    }
    if (word == "sleep") {
        TCommandTokenizer tokens(rest);
        int32_t ms = 0;
        if (!tokens.NextInteger(ms) || ms < 0)
            return csSyntax;
        return Sleep(ms);
    }
    handled = false;
    return csOk;
}

bool TConsole::Interrupted() {
    if (signal == 0 && signals != nullptr)
        NoteSignal(signals->Take());
    return signal != 0;
}

void TConsole::NoteSignal(int signo) {
    if (signal == 0)
        signal = signo;
}

int TConsole::Sleep(int ms) {
    // A fast input moves while the script sleeps, as much as it is taken meanwhile.
    if (auto* input = FastInput())
        input->HoldAt(UINT64_MAX);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        CheckRecording();
        if (Interrupted())
            return csOk;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
                .count();
        if (left <= 0)
            return csOk;
        const int step = static_cast<int>(std::min<long long>(left, kCheckMs));
        if (signals != nullptr) {
            NoteSignal(signals->Wait(step));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(step));
        }
    }
}

TSimulatedInput* TConsole::FastInput() {
    auto* input = dynamic_cast<TSimulatedInput*>(server.Device());
    return input != nullptr && input->IsFast() ? input : nullptr;
}

int TConsole::WaitForInput() {
    auto* input = dynamic_cast<TSimulatedInput*>(server.Device());
    if (input == nullptr)
        return server.State() == rsIdle ? csOk : csWrongState;
    if (!input->IsFinite())
        return csWrongState;  // it never ends
    input->HoldAt(UINT64_MAX);
    int waited = 0;
    while (!(input->IsExhausted() && server.IsPipelineDrained())) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if ((waited += 2) % kCheckMs == 0) {
            CheckRecording();
            // A failed recording or a request to end: the input will not be recorded whole.
            if (server.State() == rsIdle || Interrupted())
                return csWrongState;
        }
    }
    return csOk;
}

int TConsole::WaitForStreamTime(long long ms) {
    // A fast input would race on while the script acts: it holds still at that time, with all
    // before it through the encoder, so a cut that follows lands exactly there.
    auto* input = FastInput();
    const bool hold = input != nullptr;
    if (hold) {
        const int64_t rate = server.FilterSlots().getInputFormat()->Rate;
        input->HoldAt(static_cast<uint64_t>(ms * rate / 1000));
    }
    int waited = 0;
    for (;;) {
        if (server.State() == rsIdle)
            return csWrongState;
        std::string time;
        if (server.Command("statistics get stream time", time) == csOk && std::atoll(time.c_str()) >= ms &&
            (!hold || server.IsPipelineDrained())) {
            return csOk;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if ((waited += 2) % kCheckMs == 0) {
            CheckRecording();
            if (server.State() == rsIdle || Interrupted())
                return csWrongState;
        }
    }
}

void TConsole::CheckRecording() {
    if (server.State() != rsRecording && server.State() != rsPaused)
        return;
    std::string error;
    try {
        // A refused cut leaves its reason in "get error" while the recording goes on.
        std::string failedNow;
        server.Command("get failed", failedNow);
        if (failedNow != "1")
            return;
        server.Command("get error", error);
        last = NoteLastRecording(server, server.OutputFileName(), FailureReason(server));
        std::string ignored;
        server.Command("stop", ignored);
    } catch (const std::exception& e) {
        error = e.what();
    }
    failed = true;
    std::cerr << "quillwave-cli: " << error << '\n';
}

void TConsole::ReportDropouts() {
    if (server.State() != rsRecording && server.State() != rsPaused)
        return;
    std::string count;
    std::string ms;
    if (server.Command("statistics get dropouts count", count) != csOk ||
        server.Command("statistics get dropouts time", ms) != csOk || std::atoll(count.c_str()) <= 0) {
        return;
    }
    const long long lost = std::atoll(ms.c_str());
    char text[160];
    std::snprintf(text, sizeof text, "%s dropout%s (%lld.%03lld s of audio lost)", count.c_str(),
                  count == "1" ? "" : "s", lost / 1000, lost % 1000);
    std::cerr << "quillwave-cli: The recording had " << text;
    const std::string labelFailure = server.LabelFailureText();
    if (labelFailure.empty() && server.Converters().Active() != nullptr &&
        !server.Converters().Active()->GetExtension().empty()) {
        std::cerr << "; each is marked in the \".labels.txt\" file beside its recording file";
    }
    std::cerr << ".\n";
    if (!labelFailure.empty())
        std::cerr << "quillwave-cli: " << labelFailure << '\n';
}

void TConsole::Run(const std::string& line) {
    std::string result;
    int status = csSyntax;
    try {
        TCommandTokenizer tokens(line);
        const std::string word = NextLowerWord(tokens);
        if (word == "stop") {
            ReportDropouts();
            if (server.State() == rsRecording || server.State() == rsPaused)
                last = NoteLastRecording(server, server.OutputFileName(), kEndedByUser);
        }
        bool handled = false;
        status = RunConsoleWord(word, tokens.RestOfLine(), handled);
        if (!handled)
            status = server.Command(line, result);
        // A recording that could not start is a failure of the script, whatever follows.
        if (word == "record" && status != 0) {
            failed = true;
            std::string why;
            server.Command("get error", why);
            std::cerr << "quillwave-cli: "
                      << (why.empty() ? "record answered " + std::to_string(status) + "." : why) << '\n';
        }
    } catch (const std::exception& e) {
        std::cerr << "quillwave-cli: " << e.what() << '\n';
        status = csSyntax;
        result.clear();
    }
    // Keep one answer per line whatever the result holds.
    for (char& c : result) {
        if (c == '\n' || c == '\r')
            c = ' ';
    }
    out << status << '\t' << result << '\n' << std::flush;
    CheckRecording();
}

void TConsole::Finish() {
    CheckRecording();
    std::string result;
    try {
        const bool running = server.State() != rsIdle;
        ReportDropouts();
        server.Command("stop", result);
        // A failure that showed only at the end (the file's last write) counts too.
        if (running && server.Command("get failed", result) == csOk && result == "1") {
            server.Command("get error", result);
            failed = true;
            std::cerr << "quillwave-cli: " << result << '\n';
        }
    } catch (const std::exception& e) {
        failed = true;
        std::cerr << "quillwave-cli: " << e.what() << '\n';
    }
}

int TConsole::ExitStatus() const {
    if (failed)
        return esRecordingFailed;
    // Interrupted from the keyboard: the shell's convention.
    return signal == SIGINT ? 128 + SIGINT : esSuccess;
}
