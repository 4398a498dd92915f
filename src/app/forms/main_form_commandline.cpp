// Carrying out a command line, the start-up one or one handed over by a later start.
#include <QApplication>

#include "app/file_naming.h"
#include "app/format_choice.h"
#include "app/forms/main_form.h"
#include "platform/capture_devices.h"

void TMainFM::ApplyCommandLine(const std::string& text) {
    const TCommandLine line(text);
    if (!line.HasWords || line.DoStatus)
        return;
    // A format or device that is not there changes nothing: the later start has said so already.
    std::string problem;
    if (!line.FormatId.empty())
        problem = FormatProblem(line.FormatId, [this](const std::string& id) {
            return QueryBool("encoder get exists \"" + id + "\"");
        });
    std::string device;
    if (problem.empty() && !line.Device.empty())
        ResolveCaptureDevice(line.Device, device, problem);
    if (!problem.empty()) {
        if (!line.Silent)
            Message(QString::fromStdString(problem), "Error", QMessageBox::Critical);
        return;
    }
    if (line.DoMinimize)
        showMinimized();
    if (line.DoRestore) {
        showNormal();
        raise();
    }
    if (QueryBool("get recording") && (line.DoRecord || line.DoStop))
        StartStop(false);
    if (!QueryBool("get recording")) {
        if (!line.PresetFile.empty())
            LoadFormatPreset(line.PresetFile);
        if (!line.FilterFile.empty())
            LoadFilterSettings(line.FilterFile);
        if (!line.FormatId.empty())
            ActivateFormat(FormatIdFor(line.FormatId));
        if (!line.Device.empty())
            SetRunDevice(device);
        if (!line.OutputFile.empty()) {
            SetFileName(line.OutputFile);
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
    }
    if (line.DoQuit)
        CloseWindow();
}
