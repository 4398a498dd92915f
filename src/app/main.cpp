// Quillwave: the first start runs the window; a later start hands its command line to it.
#include <QApplication>
#include <QMessageBox>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "app/forms/main_form.h"
#include "app/instance_server.h"
#include "app/qt_options.h"
#include "app/shell.h"
#include "app/signal_notifier.h"
#include "app/startup_warmup.h"
#include "capture/capture_devices.h"
#include "encoders/converters.h"
#include "frontend/command_line.h"
#include "frontend/exit_status.h"
#include "frontend/format_choice.h"
#include "frontend/help_text.h"
#include "frontend/status_report.h"
#include "os/signal_watch.h"
#include "os/single_instance.h"
#include "settings/registry_perm.h"

namespace {

const char kInstanceName[] = "QUILLWAVE{6F1C2B7E-9A4D-4E1B-8C3F-2D5A7B9E0C14}QUILLWAVE";

void Say(const std::string& text) {
    std::fprintf(stderr, "Quillwave: %s\n", text.c_str());
}

// Where this start was made: relative names are meant from here, not from the running copy's folder.
std::string CurrentFolder() {
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::current_path(error);
    return error ? std::string() : folder.string();
}

// A later start hands its command line to the running copy and ends with the exit status
// returned; -1: this is the first start. A running copy that ends before carrying the command
// line out closes the connection unanswered: then this start tries again, and may become the
// running copy itself.
int HandOver(TSingleInstance& instance, const std::string& startup, const TCommandLine& parsed) {
    for (int attempt = 0;; ++attempt) {
        const TSingleInstance::TRole role = instance.Decide();
        if (attempt == 0 && !instance.Note().empty())
            Say(instance.Note());
        switch (role) {
            case TSingleInstance::TRole::kFirst:
                // A scheduler's stop after a crash must not leave a window behind.
                if (parsed.OnlyForRunningCopy()) {
                    Say("No copy of Quillwave is running, so there is nothing to stop, cut, pause or "
                        "resume.");
                    return esNoRunningCopy;
                }
                return -1;
            case TSingleInstance::TRole::kFailed:
                Say(instance.Error());
                return esCouldNotStart;
            case TSingleInstance::TRole::kNoAnswer:
                Say("The running copy did not take the command line within 10 seconds.");
                return esNoRunningCopy;
            case TSingleInstance::TRole::kSecond:
                break;
        }
        std::string failure;
        switch (instance.Forward(WithAbsoluteNames(startup, parsed, CurrentFolder()),
                                 TSingleInstance::kAnswerWaitMs, &failure)) {
            case TSingleInstance::TForwardResult::kDone:
                return esSuccess;
            case TSingleInstance::TForwardResult::kFailed:
                Say(failure.empty() ? "The running copy could not carry the command line out." : failure);
                return esCouldNotStart;
            case TSingleInstance::TForwardResult::kTimeout:
                Say("The running copy did not answer within 10 seconds.");
                return esNoRunningCopy;
            case TSingleInstance::TForwardResult::kWaitingForAnswer:
                Say("The running copy is waiting for someone to answer a message, so it did not carry the "
                    "command line out.");
                return esNoRunningCopy;
            case TSingleInstance::TForwardResult::kClosed:
                break;
        }
        if (attempt >= 100) {
            Say("The running copy ended without carrying the command line out.");
            return esNoRunningCopy;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// "-status": asks the running copy and prints its answer; never starts a copy.
int AskStatus(TSingleInstance& instance, const std::string& startup) {
    std::string answer;
    switch (instance.Ask(startup, answer)) {
        case TSingleInstance::TAskResult::kAnswered:
            std::fputs(answer.c_str(), stdout);
            return std::fflush(stdout) == 0 ? esSuccess : esCouldNotStart;
        case TSingleInstance::TAskResult::kNoAnswer:
            Say("The running copy did not answer within 10 seconds.");
            return esNoRunningCopy;
        case TSingleInstance::TAskResult::kNobody:
            break;
    }
    Say("No copy of Quillwave is running.");
    return esNoRunningCopy;
}

// What -format, the output name's extension and -device name must exist before anything is handed over or
// started: a script hears of a mistake from its own start, and the running copy stays as it is.
std::string CommandLineProblem(const TCommandLine& line) {
    // The format named by -format, or else by the output name's extension.
    if (!line.FormatId.empty() || !OutputFormatFor("", line.OutputFile, nullptr).id.empty()) {
        TConverters converters;
        std::string problem =
            OutputFormatFor(line.FormatId, line.OutputFile, [&converters](const std::string& id) {
                return converters.Find(id) != nullptr;
            }).problem;
        if (!problem.empty())
            return problem;
    }
    if (!line.Device.empty()) {
        std::string name;
        std::string problem;
        if (!ResolveCaptureDevice(line.Device, name, problem))
            return problem;
    }
    return "";
}

}  // namespace

int main(int argc, char** argv) {
    // A FIFO's reader that goes away fails the recording with a sentence.
    IgnoreBrokenPipes();
    // Answered by this process, never handed to a running copy, and without a display.
    if (const TInfoRequest request = WindowInfoRequest(argc, argv); request != TInfoRequest::kNone)
        return PrintProgramInfo(TProgram::kWindow, request);
    const std::string startup = JoinArguments(ArgumentsWithoutQtOptions(argc, argv));

    // Decided before any window exists, so a later start needs no display.
    TSingleInstance instance(kInstanceName);
    const TCommandLine parsed(startup);
    if (parsed.DoStatus)
        return AskStatus(instance, startup);
    if (const std::string problem = CommandLineProblem(parsed); !problem.empty()) {
        Say(problem);
        return esCouldNotStart;
    }
    if (const int status = HandOver(instance, startup, parsed); status >= 0)
        return status;

    int status = esSuccess;
    {
        const TStartupWarmup warmup;
        TRegistryPerm perm("\\SOFTWARE\\Brassmoor\\Quillwave");
        TApplication app(argc, argv);
        SetApplicationIdentity();
        // Hidden in the tray, closing a dialog must not end the program: only the window does.
        QApplication::setQuitOnLastWindowClosed(false);
        TSignalNotifier quitSignals;
        try {
            TMainFM window(perm, startup);
            TInstanceServer server(instance.TakeListeningSocket(), [&window](const std::string& text) {
                // "-minimize" goes straight to the tray instead of showing the window first.
                const TCommandLine line(text);
                if (!line.NoFocus && !line.DoMinimize) {
                    if (window.isMinimized() || window.InTray())
                        window.ShowFromTray();
                    else {
                        window.raise();
                        window.activateWindow();
                    }
                }
                window.ApplyHandedOverCommandLine(text);
            });
            // Nothing handed over is carried out before the start-up command line, nor while the
            // window closes; what still waits then is refused, and those starts try again.
            server.SetAcceptCheck([&window] { return !window.ClosePending(); });
            server.SetQueryHandler(
                [&window](const std::string& text) { return window.StatusText(TCommandLine(text).Json); });
            server.SetFailureCheck([&window] { return window.TakeCommandLineFailure(); });
            QObject::connect(&window, &TMainFM::startupApplied, &server,
                             [&server] { server.SetReady(true); });
            QObject::connect(&window, &TMainFM::closed, &server, [&server] { server.Shutdown(); });
            // Asked to end from outside: as "-quit" does, the recording is finished and the state saved.
            QObject::connect(&quitSignals, &TSignalNotifier::received, &server,
                             [&server, &window](int) { server.RequestQuit([&window] { window.close(); }); });
            QObject::connect(&window, &TMainFM::closed, &app, &QCoreApplication::quit, Qt::QueuedConnection);
            window.show();
            QApplication::exec();
            status = window.ExitStatus();
        } catch (const std::exception& e) {
            QMessageBox::critical(nullptr, "Quillwave", QString::fromLocal8Bit(e.what()));
            status = esCouldNotStart;
        }
    }
    return status;
}
