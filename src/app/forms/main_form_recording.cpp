// Starting, stopping, pausing and cutting recordings; test mode; free space; batch limits.
#include <QCoreApplication>
#include <QFileInfo>
#include <QPointer>
#include <algorithm>

#include <cstdio>

#include "app/format_text.h"
#include "app/forms/main_form.h"
#include "app/forms/tray_icon.h"
#include "engine/record_server.h"
#include "engine/recording_session.h"
#include "frontend/exit_status.h"
#include "frontend/file_naming.h"
#include "frontend/name_pattern.h"
#include "os/free_space.h"

void TMainFM::SetControlsEnabledForStartStop(bool enabled, bool recording) {
    for (QAction* a : {StartStopAC, SettingsAC, MixerAC, AboutAC, ExitAC})
        a->setEnabled(enabled);
    TestModeAC->setEnabled(enabled && !recording);
    FormatGB->setEnabled(enabled && !recording);
    for (QRadioButton* rb : {NoNormalizeRB, StaticNormalizeRB, DecreaseNormalizeRB, SmartNormalizeRB}) {
        rb->setEnabled(enabled);
    }
    LoadFiltersBT->setEnabled(enabled && !recording);
    SaveFiltersBT->setEnabled(enabled && !recording);
    CutAC->setEnabled(enabled && recording && !TestMode);
    PauseResumeAC->setEnabled(enabled && recording && !TestMode);
}

void TMainFM::StartStop(bool start) {
    // Disabling the output group takes the focus from the name edit; that is no user's edit.
    const bool wasInStartStop = InStartStop;
    InStartStop = true;
    // Disabling moves the focus along the chain, where Enter would press whatever button it
    // lands on; it comes back afterwards, or goes to Record/Stop.
    QPointer<QWidget> focused = focusWidget();
    SetControlsEnabledForStartStop(false, false);
    QCoreApplication::processEvents();
    if (start) {
        bool declined = false;
        bool proceed = true;
        std::string problem;
        StartError.clear();
        if (!TestMode) {
            std::string target = FileName();
            ExpandingNames = ExpandsNames() && HasNamePattern(target);
            if (ExpandingNames && !NameForNewFile(target, problem)) {
                proceed = false;
            } else if (!CheckFreeSpace()) {
                problem = "Not enough free space on target drive.";
                proceed = false;
            } else if (QFileInfo::exists(QString::fromStdString(target))) {
                bool ask = false;
                bool overwrite = false;
                if (!CommandLine.BatchMode()) {
                    ask = GlobalSettings.ConfirmOverwrite;
                    overwrite = !ask;
                } else if (CommandLine.Overwrite) {
                    overwrite = true;
                } else if (CommandLine.Silent) {
                    overwrite = !GlobalSettings.ConfirmOverwrite;
                } else {
                    ask = true;
                }
                if (ask) {
                    const auto answer =
                        Message("File \"" + QString::fromStdString(target) + "\" already exists. Overwrite?",
                                "Confirmation", QMessageBox::Warning, QMessageBox::Yes | QMessageBox::No,
                                QMessageBox::No);
                    overwrite = answer == QMessageBox::Yes;
                    declined = !overwrite;
                }
                proceed = overwrite;
                if (!overwrite && !ask)
                    problem = "The file \"" + target + "\" exists already; give -overwrite to replace it.";
                else if (declined && HandedOver)
                    problem = "The file \"" + target + "\" exists already, and replacing it was declined.";
            }
            if (problem.empty()) {
                SendCommand("output file \"" + target + "\"");
                RecordingFile = target;
            }
        }
        if (problem.empty() && proceed)
            ResetStatistics();
        if (!problem.empty()) {
            StartFailed(problem);
        } else if (!(proceed && CommandStatus("record") == 0)) {
            if (SilentBatch() || HandedOver) {
                const std::string error = QueryText("get error");
                StartFailed(error.empty() ? "Could not start recording to \"" + RecordingFile + "\"."
                                          : error);
            } else if (declined) {
                CommandLine.BatchActive = false;
            } else {
                std::string text =
                    "Could not start recording. The most common cause\nis that the specific sample rate/bit "
                    "rate "
                    "combination\nis not supported by the encoder.\n\nThis also happens when the output file "
                    "could not\nbe created or the audio device is already in use.";
                // A chosen input device that is absent or refuses knows why: that goes first, and
                // the usual guesses, which would mislead, not at all.
                const std::string error = proceed ? QueryText("get error") : std::string();
                if (error.rfind("The input device", 0) == 0)
                    text =
                        error + "\n\nAnother input device can be chosen in the program's settings (Alt+G).";
                Message(QString::fromStdString(text), "Error", QMessageBox::Critical);
            }
            if (TestMode)
                LeaveTestMode();
        }
        // The name of a start that failed is not taken: the next try may use it.
        if (!QueryBool("get recording"))
            RecordingFile.clear();
    } else {
        ReportDropoutsOnStop();
        // Closing or "-stop" while idle stops nothing: the name stays where it is.
        const bool wasRecording = QueryBool("get recording");
        const bool noting = wasRecording && !TestMode;
        if (noting) {
            const char* reason = QueryBool("get failed") ? FailureReason(*Server) : StopReason;
            Last = NoteLastRecording(
                *Server, QFileInfo(QString::fromStdString(RecordingFile)).absoluteFilePath().toStdString(),
                reason);
        }
        StopReason = kEndedByUser;
        SendCommand("stop");
        // A recording that captured nothing leaves no file.
        if (noting && !QFileInfo::exists(QString::fromStdString(Last.file)))
            Last.file.clear();
        if (CommandLine.BatchMode()) {
            CommandLine.BatchActive = false;
            if (CommandLine.CloseOnStop)
                CloseWindow();
        }
        KeepLastStatistics();
        if (TestMode) {
            LeaveTestMode();
        } else if (wasRecording && ExpandingNames) {
            // The pattern stays: the next recording's name comes from the time it starts.
            AddLastFile(RecordingFile);
        } else if (wasRecording) {
            AddLastFile(FileName());
            AdvanceFileName(false);
        }
    }
    UpdateControls();
    if (focused != nullptr && focused->isEnabled() && focused->isVisible())
        focused->setFocus();
    else
        StartStopBT->setFocus();
    InStartStop = wasInStartStop;
}

void TMainFM::CommitFileNameEdit() {
    // A name still being typed is completed before anything uses it; one the edit has already
    // completed (Enter in the edit) is not completed twice.
    if (FileNameED->hasFocus() && FileNameED->isEnabled() && FileNameED->isModified())
        FileNameEDExit();
}

void TMainFM::UpdateControls() {
    const bool recording = QueryBool("get recording");
    StartStopAC->setText(recording ? "&Stop" : "&Record");
    PlayAC->setEnabled((QueryBool("encoder command current get streaming") && !TestMode) || !recording);
    SetControlsEnabledForStartStop(true, recording);
    PauseResumeAC->setText(QueryBool("get paused") ? "|>" : "||");
    FollowRecordingState();
    MainTI->SetImageIndex(recording ? 1 : 0);
    MainTI->SetHint(recording ? "Quillwave RECORDING - Click to stop" : "Quillwave - Click to record");
    PlayACHint();
}

void TMainFM::StartStopACExecute() {
    if (!StartStopAC->isEnabled())
        return;
    CommitFileNameEdit();
    StartStop(!QueryBool("get recording"));
}

void TMainFM::PauseResumeACExecute() {
    PauseResume(!QueryBool("get paused"));
}

void TMainFM::TestModeACExecute() {
    if (QueryBool("get recording")) {
        StartStop(false);
    } else {
        CommitFileNameEdit();
        EnterTestMode();
        StartStop(true);
    }
}

void TMainFM::PauseResume(bool pause) {
    if (!QueryBool("get recording") || TestMode)
        return;
    SendCommand(pause ? "pause" : "resume");
    PauseResumeAC->setText(QueryBool("get paused") ? "|>" : "||");
    UpdateTitle();
}

void TMainFM::NextSlice() {
    if (ExpandingNames) {
        AddLastFile(RecordingFile);
        std::string name;
        std::string ignored;
        // The pattern was good at the start; only the time has moved on.
        if (!NameForNewFile(name, ignored) || CommandStatus("output file \"" + name + "\"") != 0) {
            StartStop(false);
            return;
        }
        RecordingFile = name;
        UpdateTitle();
        return;
    }
    AddLastFile(FileName());
    AdvanceFileName(true);
    if (CommandStatus("output file \"" + FileName() + "\"") != 0) {
        if (HandedOver)
            Fail(QueryText("get error"), -1);
        StartStop(false);
        return;
    }
    RecordingFile = FileName();
    UpdateTitle();
}

bool TMainFM::ExpandsNames() const {
    return GlobalSettings.ExpandDateTime || (CommandLine.BatchMode() && CommandLine.Strftime);
}

bool TMainFM::NameForNewFile(std::string& name, std::string& error) {
    if (!ExpandNamePatternNow(FileName(), name, error))
        return false;
    // Two files in the same second, or a name that is there already: numbered behind a dash,
    // so the digits of the time stay as they are.
    auto taken = [this](const std::string& n) {
        return n == RecordingFile || QFileInfo::exists(QString::fromStdString(n));
    };
    if (taken(name)) {
        name = ChangeFileExtension(name, "-1" + ExtractFileExtension(name));
        while (taken(name) && IncrementFileNumber(name, true, 0)) {
        }
    }
    return true;
}

void TMainFM::StartFailed(const std::string& error) {
    Fail(error, esCouldNotStart);
}

void TMainFM::StopBecause(const char* reason) {
    StopReason = reason;
    StartStop(false);
    StopReason = kEndedByUser;
}

void TMainFM::EnterTestMode() {
    if (TestMode)
        return;
    SavedEncoderId = QueryText("encoder command current get id");
    SendCommand("encoder activate \"NULL\"");
    TestMode = true;
}

void TMainFM::LeaveTestMode() {
    if (!TestMode)
        return;
    SendCommand("encoder activate \"" + SavedEncoderId + "\"");
    TestMode = false;
}

bool TMainFM::CheckFreeSpace() {
    const QString name = FileNameED->text();
    if (name.isEmpty())
        return true;
    // The file system that will hold the file, not a drive letter.
    const int64_t free = FreeBytesFor(QFileInfo(name).absoluteFilePath().toStdString());
    if (free >= 0)
        DiskFreeLB->setText(SizeText(free));
    // A start needs the least a recording keeps free; a running one is watched by the session.
    return !(free >= 0 && free < TDiskForecast::kLeastReserve);
}

void TMainFM::SafetyTMTimer() {
    // The next look is a timer interval away.
    if (!QueryBool("get recording"))
        return;
    const TSessionVerdict verdict = Session->CheckDisk(SafetyTM->interval());
    if (verdict.action != TSessionAction::kStop)
        return;
    const bool silent = SilentBatch();
    StopBecause(kEndedByDiskReserve);
    // "-status" keeps saying why until the next start.
    StartError = verdict.sentence;
    Tell("Quillwave: the recording was stopped", QString::fromStdString(verdict.sentence));
    if (silent) {
        std::fprintf(stderr, "quillwave: %s\n", verdict.sentence.c_str());
        CloseWindowFailed(esRecordingFailed);
    } else {
        Message(QString::fromStdString(verdict.sentence), "Error", QMessageBox::Critical);
    }
}

void TMainFM::CheckBatchLimits() {
    if (!CommandLine.BatchMode())
        return;
    Session->SetLimits(
        {CommandLine.TimeLimit, CommandLine.SizeLimit, CommandLine.TimeSlice, CommandLine.SizeSlice});
    const TSessionVerdict verdict = Session->CheckLimits();
    if (verdict.action == TSessionAction::kStop) {
        StopBecause(kEndedByLimit);
    } else if (verdict.action == TSessionAction::kSlice) {
        NextSlice();
    }
}
