// The main window: recording control, output names and formats, status, normalization panel.
#pragma once

#include <QAction>
#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/forms/clamping_spin_box.h"
#include "app/forms/tray_icon.h"
#include "capture/wave_in.h"
#include "frontend/command_line.h"
#include "frontend/global_settings.h"
#include "frontend/status_report.h"

class TRecordServer;
class TRecordingSession;
class TPerm;
class TAboutFM;
class TGlobalSettingsFM;
class TTrayPeakBarFM;
class QMenu;
class QFileDialog;

// "days.hh:mm:ss" of a duration in milliseconds, as the time label shows it.
QString TimeElapsedText(int64_t ms);
// A size as people read it: "512 KB", "81.3 MB", "77.38 GB".
QString SizeText(int64_t bytes);

class TMainFM : public QWidget {
    Q_OBJECT

  public:
    // perm is the program's settings store; startupCommandLine is applied once after showing.
    // Without a tray icon the desktop's own is used.
    TMainFM(TPerm& perm, std::string startupCommandLine, TWaveInFactory waveInFactory = nullptr,
            std::unique_ptr<TTrayIcon> trayIcon = nullptr);
    ~TMainFM() override;

    // Window command functions: every operation on the engine is a command text.
    void SendCommand(const std::string& text);
    int CommandStatus(const std::string& text);
    std::string QueryText(const std::string& text);
    int32_t QueryInt(const std::string& text);
    int64_t QueryInt64(const std::string& text);
    double QueryFloat(const std::string& text);
    bool QueryBool(const std::string& text);

    void ApplyCommandLine(const std::string& text);
    // A command line a later start handed over: what fails is told to that start (see
    // TakeCommandLineFailure), not in a message box nor by closing the window.
    void ApplyHandedOverCommandLine(const std::string& text);
    // Why the last handed-over command line failed, as a sentence; empty when it did not.
    std::string TakeCommandLineFailure();
    // The "key<TAB>value" lines that answer "-status", or one JSON object.
    std::string StatusText(bool json = false);
    const TLastRecording& LastRecording() const { return Last; }
    // The input device the next recording opens; empty for the system default.
    std::string InputDeviceName() const;
    // The device for this run only ("-device"); the stored choice is kept.
    void SetRunDevice(const std::string& name);
    void setVisible(bool visible) override;
    // Out of the tray or a minimised state, to the front; tries again while the window system
    // has not mapped it.
    void ShowFromTray(int attempt = 0);

    // Recording control.
    void StartStop(bool start);
    void UpdateControls();
    void PauseResume(bool pause);
    void NextSlice();
    void EnterTestMode();
    void LeaveTestMode();
    bool CheckFreeSpace();
    void CheckBatchLimits();
    // Long recordings: dropouts and the time left on the drive shown and told once each, and a
    // file that nears its file system's size limit continued in the next one.
    // onScreen: the figures are shown too.
    void UpdateLongRecording(bool onScreen = true);
    // Before a stop: a silent batch run says on standard error that the recording had dropouts.
    void ReportDropoutsOnStop();

    // Output names, formats and the history.
    void SetDefaultFileName();
    void SkipExistingFileNames(bool force);
    void AdvanceFileName(bool force);
    void FillFormatList();
    void ActivateFormat(const std::string& id);
    void SyncFormat();
    void AddLastFile(const std::string& name);
    std::string LastFile() const;
    void RemoveLastFile();
    void ClearLastFiles();
    void ShowLameNotice();

    // The About and settings dialogs, made when first wanted: building them (the settings dialog
    // lists the capture devices) is work a recording that never opens them does not need.
    void BuildAuxForms();

    // Life and stored state.
    void RestoreState();
    void SaveState();
    void SetupFilterSlots();
    void InsertFilter(int slot, const std::string& id);
    bool LoadFormatPreset(const std::string& file);
    bool SaveFormatPreset(const std::string& file);
    bool LoadFilterSettings(const std::string& file);
    bool SaveFilterSettings(const std::string& file);

    // Normalization panel.
    void ReadNormalizeSettings();
    void UpdateNormalizeLevel();
    void UpdateNormalizeControls();

    // Status display.
    void ResetStatistics();
    void UpdateStatistics();
    // The timers run while a recording or a test runs, and the title follows.
    void FollowRecordingState();
    // After a stop: the last recording's figures stay, the meter falls to nothing.
    void KeepLastStatistics();
    void ResetMeter();
    // Idle: the notice line names the input and the output folder with its free space.
    void ShowIdleOutlook();
    // A notice in the window's notice line, and beside the tray icon while that is shown.
    void Tell(const QString& title, const QString& text);
    void UpdatePeakMeter();
    // One meter step with a given peak and tick count (milliseconds), for the timer and tests.
    void UpdatePeakMeterWith(int peak, uint32_t tick);
    int PeakHoldLevel() const { return PeakHold; }
    QColor MarkerColour() const;

    std::string FileName() const { return FileNameED->text().toStdString(); }
    void SetFileName(const std::string& name) {
        FileNameED->setText(QString::fromStdString(name));
        AcceptedFileName = name;
    }
    const TCommandLine& WindowCommandLine() const { return CommandLine; }
    // The window is closing or about to: a handed-over command line must wait for no one.
    bool ClosePending() const { return Closing || CloseRequested; }
    // What the program's exit status is to say (app/exit_status.h).
    int ExitStatus() const { return ProgramExitStatus; }
    const TGlobalSettings& Settings() const { return GlobalSettings; }
    bool InTray() const { return HiddenInTray; }
    TRecordServer& RecordServer() { return *Server; }
    bool InTestMode() const { return TestMode; }
    int StatsSlotIndex() const { return StatsSlot; }
    int NormSlotIndex() const { return NormSlot; }
    const QStringList& LastFiles() const { return LastFileList; }

    // Controls, named as the window's design names them.
    QAction* StartStopAC;
    QAction* PauseResumeAC;
    QAction* CutAC;
    QAction* TestModeAC;
    QAction* SettingsAC;
    QAction* MixerAC;
    QAction* AboutAC;
    QAction* ExitAC;
    QAction* PlayAC;
    QAction* SendLastFileAC;
    QAction* DeleteLastFileAC;
    QPushButton* StartStopBT;
    QPushButton* PauseResumeBT;
    QPushButton* CutBT;
    QPushButton* TestModeBT;
    QGroupBox* FormatGB;
    QLabel* FileNameDLB;
    QLineEdit* FileNameED;
    QPushButton* FileNameBT;
    QPushButton* FormatSettingsBT;
    QPushButton* LoadPresetBT;
    QPushButton* SavePresetBT;
    QComboBox* FormatCB;
    QLabel* FormatDLB;
    QLabel* LastFileNameDLB;
    QLabel* LastFileNameLB;
    QGroupBox* StatisticsGB;
    QLabel* WrittenLB;
    QLabel* InBufferLB;
    QProgressBar* PercentPB;
    QLabel* PacketsLostLB;
    QLabel* TimeLB;
    QLabel* DiskFreeLB;
    QLabel* DropoutsDLB;
    QLabel* DropoutsLB;
    QLabel* DiskTimeLB;
    QLabel* NoticeLB;
    QProgressBar* PeakPB;
    QFrame* SchlepperPL;
    QAction* ToTrayAC;
    QAction* FromTrayAC;
    QGroupBox* NormalizeGB;
    QRadioButton* NoNormalizeRB;
    QRadioButton* StaticNormalizeRB;
    QRadioButton* DecreaseNormalizeRB;
    QRadioButton* SmartNormalizeRB;
    QSlider* NormalizeLevelTB;
    QLabel* NormalizeLevelLB;
    QLabel* DeadIntervalDLB;
    TClampingSpinBox* DeadIntervalUD;
    QLabel* DeadIntervalUnitsDLB;
    QLabel* SlopeDLB;
    TClampingSpinBox* SlopeUD;
    QPushButton* LoadFiltersBT;
    QPushButton* SaveFiltersBT;
    QPushButton* PlayBT;
    QPushButton* SettingsBT;
    QPushButton* AboutBT;
    QPushButton* ExitBT;
    QPushButton* MixerBT;
    QPushButton* ToTrayBT;
    TTrayIcon* MainTI;
    QMenu* TrayPM;
    // The file dialogs are made when first used: each reads its folder, which takes time.
    QFileDialog* LoadPresetOD = nullptr;
    QFileDialog* SavePresetSD = nullptr;
    QFileDialog* LoadFiltersOD = nullptr;
    QFileDialog* SaveFiltersSD = nullptr;
    // Made once the window has been shown (BuildAuxForms).
    TAboutFM* AboutFM = nullptr;
    TGlobalSettingsFM* GlobalSettingsFM = nullptr;
    TTrayPeakBarFM* TrayPeakBarFM;
    QTimer* SafetyTM;
    QTimer* DisplayTM;
    QTimer* AfterShowTM;

    static const int SlopeTable[21];

  signals:
    // The start-up command line has been applied (tests and the instance server wait for it).
    void startupApplied();
    // The level meter moved: the tray level bar follows it.
    void levelChanged(int peak);
    void markerChanged(double fromTop, QColor colour);
    // The window has closed for good: the program ends.
    void closed();

  protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void BuildControls();
    // Accessible names and descriptions a screen reader speaks, where the caption says too little.
    void NameControls();
    // Tab reaches the normalization mode that is checked; the arrows move among the four.
    void FocusCheckedMode();
    // The title says what the window is doing.
    void UpdateTitle();
    void FormCreate();
    void FormShow();
    void AfterShowTMTimer();
    void DisplayTMTimer();
    void SafetyTMTimer();
    void StartStopACExecute();
    void PauseResumeACExecute();
    void TestModeACExecute();
    void FileNameEDExit();
    void FileNameEDExitSteps();
    void FileNameBTClick();
    void FormatCBChange(int index);
    void NormalizeRBClick();
    void NormalizeLevelTBChange(int position);
    void DeadIntervalChanged(int position);
    void SlopeChanged(int position);
    void BuildTray(std::unique_ptr<TTrayIcon> trayIcon);
    void BuildFileDialogs();
    void PlaceMarker();
    // The stored (or centred) position of the window's frame.
    void PlaceWindow();
    // Focus shown, and the context menu by key; true when the event was used.
    bool LastFileLabelEvent(QEvent* event);
    void PlayACHint();
    // Once-only answers reach the disk when they are given, not at exit.
    void RememberAnswer(const std::string& name);
    void AboutACExecute();
    void SettingsACExecute();
    void MixerACExecute();
    void PlayACExecute();
    void SendLastFileACExecute();
    void DeleteLastFileACExecute();
    void ToTrayACExecute();
    void FromTrayACExecute();
    void MainAEMinimize();
    void MainAERestore();
    // Hides the window once its tray icon is shown; without one the window stays minimised.
    void HideIntoTray();
    void SetControlsEnabledForStartStop(bool enabled, bool recording);
    void CommitFileNameEdit();
    void ShowLastFileName();
    bool SilentBatch() const { return CommandLine.BatchMode() && CommandLine.Silent; }
    // A message box with the window's fixed captions; returns the button pressed.
    QMessageBox::StandardButton Message(const QString& text, const QString& caption, QMessageBox::Icon icon,
                                        QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
    void CloseWindow();
    // Silent batch mode ends the program instead of showing a failure: with this exit status.
    void CloseWindowFailed(int status);
    // Names are expanded for the recording about to start: the setting, or "-strftime" in force.
    bool ExpandsNames() const;
    // The name of the next file of a recording whose output name is a pattern: expanded now and,
    // where that file exists, numbered on. False with a sentence in error for a bad pattern.
    bool NameForNewFile(std::string& name, std::string& error);
    // A start that failed: the sentence to standard error and the exit status in silent batch
    // mode, else a message box.
    void StartFailed(const std::string& error);
    // A failure that keeps the command line or the start from going ahead: told to the start
    // that handed it over, else to standard error with the exit status in silent batch mode,
    // else in a message box.
    void Fail(const std::string& sentence, int status);
    // Stops the recording, noting why for "-status".
    void StopBecause(const char* reason);
    // The choice when the name's extension is not the format's; the name stays one that fits.
    void ChooseFormatForExtension(const std::string& name, const std::string& extension);

    TPerm& Perm;
    std::unique_ptr<TRecordServer> Server;
    // The recording's rules (the drive, file size limits, batch limits and slices), shared with
    // the console; the window shows and carries out what it decides.
    std::unique_ptr<TRecordingSession> Session;
    // The file being recorded, as sent to the server (the expanded name where fields expand).
    std::string RecordingFile;
    // The name as last accepted, which Cancel in the extension question goes back to.
    std::string AcceptedFileName;
    // A handed-over command line is being carried out, and why it failed.
    bool HandedOver = false;
    std::string CommandLineFailure;
    // Why the last start failed, for "-status" (the server does not know every reason).
    std::string StartError;
    TLastRecording Last;
    const char* StopReason = kEndedByUser;
    // The output name is a date and time pattern for the files of the running recording.
    bool ExpandingNames = false;
    bool RunDeviceSet = false;
    std::string RunDevice;
    std::string StartupCommandLine;
    bool TestMode = false;
    std::string SavedEncoderId;
    TGlobalSettings GlobalSettings;
    TCommandLine CommandLine;
    QStringList LastFileList;
    int FilterCount = 0;
    // Which slots held a filter, as SetupFilterSlots found them and InsertFilter left them.
    std::vector<bool> FilledSlots;
    int StatsSlot = -1;
    int NormSlot = -1;
    bool LevelEventsEnabled = true;
    bool Shown = false;
    bool Placed = false;
    bool Closing = false;
    bool CloseRequested = false;
    int ProgramExitStatus = 0;
    bool InStartStop = false;
    bool InFileNameExit = false;
    bool HiddenInTray = false;
    // Told once per recording in the tray: dropouts, little time left on the drive.
    bool DropoutsTold = false;
    bool DiskLowTold = false;
    // What the engine noted while the recording goes on (its dropouts could not be marked, a
    // refused cut), told once each.
    std::string NoticeTold;
    static constexpr int kTicksPerSecond = 10;
    int DisplayTicks = 0;
    int PeakHold = 0;
    uint32_t PeakHoldUntil = 0;
};
