// Carrying out a command line, the start-up one or one handed over by a later start.
#include <QApplication>

#include "app/file_naming.h"
#include "app/forms/main_form.h"

void TMainFM::ApplyCommandLine(const std::string& text) {
    const TCommandLine line(text);
    if (!line.HasWords)
        return;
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
