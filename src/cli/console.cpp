#include "cli/console.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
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
#include "frontend/file_naming.h"
#include "os/signal_watch.h"

namespace {

// How often a wait looks at the recording (a request to end ends it at once). Every look wakes
// the program, so no more often than a failed recording needs to be noticed.
constexpr int kCheckMs = 200;
// A fast input goes this much audio at a time, the session looking between: it would fill a
// drive or pass a limit between two looks at the clock.
constexpr long long kFastStepMs = 1000;

}  // namespace

TConsole::TConsole(TRecordServer& s, std::ostream& o, TSignalWatch* w)
    : server(s), out(o), signals(w), session(s) {}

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
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // A fast input moves while the script sleeps, as much as it is taken meanwhile.
    if (auto* input = FastInput()) {
        RunFastInput(*input, LLONG_MAX, true, end);
        input->HoldAt(UINT64_MAX);
    }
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
    if (input->IsFast()) {
        if (!RunFastInput(*input, LLONG_MAX, false, {}))
            return csWrongState;
        input->HoldAt(UINT64_MAX);
    }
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

long long TConsole::StreamTime() {
    std::string time;
    return server.Command("statistics get stream time", time) == csOk ? std::atoll(time.c_str()) : 0;
}

bool TConsole::RunFastInput(TSimulatedInput& input, long long ms, bool untilDeadline,
                            std::chrono::steady_clock::time_point deadline) {
    const int64_t rate = server.FilterSlots().getInputFormat()->Rate;
    for (;;) {
        const long long step = std::min(ms, StreamTime() + kFastStepMs);
        input.HoldAt(static_cast<uint64_t>(step * rate / 1000));
        // Held there with all before it through the encoder, or at the end of a finite input.
        while (!((StreamTime() >= step || input.IsExhausted()) && server.IsPipelineDrained())) {
            if (server.State() == rsIdle || Interrupted())
                return false;
            if (untilDeadline && std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        Look(kFastStepMs);
        if (server.State() == rsIdle || Interrupted())
            return false;
        if (step >= ms || input.IsExhausted())
            return true;
        if (untilDeadline && std::chrono::steady_clock::now() >= deadline)
            return false;
    }
}

int TConsole::WaitForStreamTime(long long ms) {
    // A fast input would race on while the script acts: it holds still at that time, with all
    // before it through the encoder, so a cut that follows lands exactly there.
    if (auto* input = FastInput())
        return RunFastInput(*input, ms, false, {}) ? csOk : csWrongState;
    int waited = 0;
    for (;;) {
        if (server.State() == rsIdle)
            return csWrongState;
        if (StreamTime() >= ms)
            return csOk;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if ((waited += 2) % kCheckMs == 0) {
            CheckRecording();
            if (server.State() == rsIdle || Interrupted())
                return csWrongState;
        }
    }
}

void TConsole::CheckRecording() {
    Look(FastInput() != nullptr ? kFastStepMs : kCheckMs);
}

void TConsole::Look(int64_t nextLookMs) {
    TSessionVerdict verdict;
    try {
        verdict = session.Check(nextLookMs);
        if (verdict.action == TSessionAction::kStop) {
            StopFor(verdict);
        } else if (verdict.action != TSessionAction::kNone) {
            ContinueInNextFile(verdict);
        }
    } catch (const std::exception& e) {
        failed = true;
        std::cerr << "quillwave-cli: " << e.what() << '\n';
    }
}

void TConsole::StopFor(const TSessionVerdict& verdict) {
    const bool failure = verdict.cause == TSessionCause::kFailure;
    const char* reason = failure                                        ? FailureReason(server)
                         : verdict.cause == TSessionCause::kDiskReserve ? kEndedByDiskReserve
                                                                        : kEndedByLimit;
    last = NoteLastRecording(server, server.OutputFileName(), reason);
    // A recording stopped by its rules had its dropouts as one stopped by the user.
    if (!failure)
        ReportDropouts();
    std::string ignored;
    server.Command("stop", ignored);
    // A limit the user set ended it as asked.
    if (verdict.cause == TSessionCause::kTimeLimit || verdict.cause == TSessionCause::kSizeLimit)
        return;
    // Not what the script asked for: the recording did not run as long as it meant.
    failed = true;
    std::cerr << "quillwave-cli: " << verdict.sentence << '\n';
}

void TConsole::ContinueInNextFile(const TSessionVerdict& verdict) {
    const std::string full = server.OutputFileName();
    const std::string next = NextNumberedName(full, [](const std::string& name) {
        std::error_code ignored;
        return std::filesystem::exists(name, ignored);
    });
    std::string result;
    if (server.Command("output file \"" + next + "\"", result) == csOk) {
        // A slice is what the user asked for; a file's size limit is told.
        if (verdict.action != TSessionAction::kSlice)
            std::cerr << "quillwave-cli: " << verdict.NextFileSentence(full, next) << '\n';
        return;
    }
    // The file would pass its limit, so the recording ends in the one it has.
    std::string why;
    server.Command("get error", why);
    if (server.State() == rsRecording || server.State() == rsPaused) {
        last = NoteLastRecording(server, server.OutputFileName(), kEndedByLimit);
        ReportDropouts();
        server.Command("stop", result);
    }
    failed = true;
    std::cerr << "quillwave-cli: " << why << '\n';
}

void TConsole::ReportDropouts() {
    const std::string labelFailure = server.LabelFailureText();
    const bool marked = labelFailure.empty() && server.Converters().Active() != nullptr &&
                        !server.Converters().Active()->GetExtension().empty();
    const std::string sentence = session.DropoutSentence(marked);
    if (sentence.empty())
        return;
    std::cerr << "quillwave-cli: " << sentence << '\n';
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
