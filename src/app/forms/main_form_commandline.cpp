// Carrying out a command line, the start-up one or one handed over by a later start.
#include <QApplication>
#include <cstdio>

#include "app/forms/main_form.h"
#include "capture/capture_devices.h"
#include "frontend/file_naming.h"
#include "frontend/format_choice.h"

void TMainFM::ApplyHandedOverCommandLine(const std::string& text) {
    const bool wasHandedOver = HandedOver;
    HandedOver = true;
    CommandLineFailure.clear();
    ApplyCommandLine(text);
    HandedOver = wasHandedOver;
}

std::string TMainFM::TakeCommandLineFailure() {
    std::string failure;
    failure.swap(CommandLineFailure);
    return failure;
}

void TMainFM::Fail(const std::string& sentence, int status) {
    StartError = sentence;
    if (HandedOver) {
        // The first reason is the one that counts; the later start says it and fails.
        if (CommandLineFailure.empty())
            CommandLineFailure = sentence.empty() ? "The command line could not be carried out." : sentence;
        CommandLine.BatchActive = false;
    } else if (SilentBatch()) {
        if (!sentence.empty())
            std::fprintf(stderr, "Quillwave: %s\n", sentence.c_str());
        if (status > 0)
            CloseWindowFailed(status);
    } else {
        if (!sentence.empty())
            Message(QString::fromStdString(sentence), "Error", QMessageBox::Critical);
        CommandLine.BatchActive = false;
    }
}

void TMainFM::ApplyCommandLine(const std::string& text) {
    const TCommandLine line(text);
    if (!line.HasWords || line.DoStatus)
        return;
    // A format or device that is not there changes nothing: a later start has said so already.
    // A name that is another format's is refused, so no file carries the wrong extension.
    const TOutputFormat format = OutputFormatFor(
        line.FormatId, line.OutputFile,
        [this](const std::string& id) { return QueryBool("encoder get exists \"" + id + "\""); });
    std::string problem = format.problem;
    std::string device;
    if (problem.empty() && !line.Device.empty()) {
        if (QueryBool("get recording") && !line.DoRecord && !line.DoStop)
            problem =
                "The input device changes only when a recording starts: give -device with -record, "
                "or stop the recording first.";
        else
            ResolveCaptureDevice(line.Device, device, problem);
    }
    if (!problem.empty()) {
        if (HandedOver || !line.Silent)
            Fail(problem, -1);
        else
            std::fprintf(stderr, "Quillwave: %s\n", problem.c_str());
        return;
    }
    if (line.DoMinimize)
        ToTrayACExecute();
    if (line.DoRestore)
        ShowFromTray();
    if (QueryBool("get recording") && (line.DoRecord || line.DoStop))
        StartStop(false);
    if (!QueryBool("get recording")) {
        // A later start hears of a settings file that failed and records nothing with the wrong settings.
        if (!line.PresetFile.empty() && !LoadFormatPreset(line.PresetFile) && HandedOver)
            return;
        if (!line.FilterFile.empty() && !LoadFilterSettings(line.FilterFile) && HandedOver)
            return;
        if (!format.id.empty())
            ActivateFormat(format.id);
        if (!line.Device.empty())
            SetRunDevice(device);
        if (!format.name.empty()) {
            SetFileName(format.name);
        } else if (line.DoRecord) {
            SetFileName(ChangeFileExtension("BatchRecord1",
                                            "." + QueryText("encoder command current get extension")));
        }
        CommandLine.Parse(text);
        if (line.Sequential)
            SkipExistingFileNames(true);
        if (line.DoRecord) {
            StartStop(true);
        } else {
            CommandLine.BatchActive = false;
        }
    }
    if (QueryBool("get recording")) {
        if (line.DoCut && !line.DoRecord && !line.DoStop)
            NextSlice();
        if (line.DoPause || line.DoResume)
            PauseResume(line.DoPause && !line.DoResume);
    } else if (HandedOver && !line.DoRecord && !line.DoStop &&
               (line.DoCut || line.DoPause || line.DoResume)) {
        Fail("No recording is running, so there is nothing to cut, pause or resume.", -1);
    }
    if (line.DoQuit)
        CloseWindow();
}
