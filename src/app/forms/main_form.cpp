// The main window's construction, layout, life and stored state.
#include "app/forms/main_form.h"

#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QScreen>
#include <QVBoxLayout>

#include "app/format_text.h"
#include "app/forms/aux_forms.h"
#include "app/forms/converter_dialogs.h"
#include "app/forms/opaque_backdrop.h"
#include "app/forms/tray_icon.h"
#include "app/program_icon.h"
#include "capture/chosen_wave_in.h"
#include "core/text_util.h"
#include "engine/record_server.h"
#include "engine/recording_session.h"
#include "frontend/status_report.h"
#include "settings/perm.h"

namespace {

// The registry path passed to the server, in quotes, when RestoreState loads and SaveState saves
// the encoder settings and filter presets.
const char kProgramKey[] = "\\SOFTWARE\\Brassmoor\\Quillwave";

// A push button that shows and triggers an action, as the form's buttons do.
void Bind(QPushButton* button, QAction* action) {
    // Copies the action's text, enabled state and tooltip to the button. A tooltip equal to the
    // text without its '&' is dropped: an action "&Record" with no hint of its own reports the
    // tooltip "Record", so its button shows none.
    auto sync = [button, action] {
        button->setText(action->text());
        button->setEnabled(action->isEnabled());
        button->setToolTip(action->toolTip() == action->text().remove('&') ? QString() : action->toolTip());
    };
    // Later changes to the action, such as enabling it, reach the button, and a click triggers the
    // action, so the button and the action's other users share one handler.
    QObject::connect(action, &QAction::changed, button, sync);
    QObject::connect(button, &QPushButton::clicked, action, &QAction::trigger);
    sync();
}

QAction* MakeAction(QWidget* owner, const QString& caption, const QString& hint = QString()) {
    auto* action = new QAction(caption, owner);
    if (!hint.isEmpty())
        action->setToolTip(hint);
    owner->addAction(action);
    return action;
}

// A readout's text changes several times a second while recording. With a fixed size, wide enough
// for its longest text, a new text repaints the label alone instead of relaying out the window.
void FixReadoutSize(QLabel* label, const QString& longest, int minimumWidth) {
    // One average character more than the longest text leaves a margin; for example, a 100-pixel
    // text with 7-pixel characters gives 107, or the minimum width if that is larger.
    const int width =
        label->fontMetrics().horizontalAdvance(longest) + label->fontMetrics().averageCharWidth();
    label->setFixedSize(qMax(minimumWidth, width), label->sizeHint().height());
    TOpaqueBackdrop::Apply(label);
}

QLabel* ValueLabel(QWidget* owner, const QString& text) {
    auto* label = new QLabel(text, owner);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Sizes up to a petabyte in kilobytes, times up to 999 days.
    FixReadoutSize(label, "9999999999999K", 90);
    return label;
}

}  // namespace

// Twenty-one entries, one for each value 0 to 20 that FormShow allows in SlopeUD.
const int TMainFM::SlopeTable[21] = {250,   500,   750,   1000,   1500,   2000,   2500,
                                     5000,  7500,  10000, 15000,  20000,  25000,  30000,
                                     40000, 50000, 60000, 120000, 180000, 240000, 360000};

// The server is built before the session, which holds a reference to it, and both exist before the
// controls, whose handlers send commands to the server.
TMainFM::TMainFM(TPerm& perm, std::string startup, TWaveInFactory waveInFactory,
                 std::unique_ptr<TTrayIcon> trayIcon)
    : Perm(perm), StartupCommandLine(std::move(startup)) {
    RegisterConverterDialogs();
    // Without a given factory, the chosen device factory receives a function that returns
    // InputDeviceName, so the name is looked up through it rather than fixed here.
    if (!waveInFactory)
        waveInFactory = ChosenWaveInFactory([this] { return InputDeviceName(); });
    Server = std::make_unique<TRecordServer>(std::move(waveInFactory));
    Session = std::make_unique<TRecordingSession>(*Server);
    // The stop sequence keeps the window alive while it waits for the encoder thread.
    Server->SetProcessMessages([] { QCoreApplication::processEvents(QEventLoop::AllEvents, 50); });
    BuildControls();
    BuildTray(std::move(trayIcon));
    BuildFileDialogs();
    // FormCreate runs once the controls exist; FormShow waits for the first setVisible.
    FormCreate();
}

TMainFM::~TMainFM() {
    // The controls outlive this body and report focus changes while the window goes away; by
    // then the server is gone, so nothing may reach a handler any more.
    for (QObject* child : findChildren<QObject*>())
        child->blockSignals(true);
    // The stop's reply is not needed; a recording that is still running is ended before the server
    // member is destroyed.
    std::string ignored;
    if (Server->State() != rsIdle)
        Server->Command("stop", ignored);
}

// Creates every action, control, layout and timer and connects the handlers.
void TMainFM::BuildControls() {
    setObjectName("MainFM");
    setWindowTitle("Quillwave");
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);

    // The actions hold each command's text, hint and enabled state; the buttons below and the
    // last-file menu show them through Bind and addActions.
    StartStopAC = MakeAction(this, "&Record");
    PauseResumeAC = MakeAction(this, "||", "Pause or resume the recording");
    // Pause and Cut start disabled, as there is no recording yet.
    PauseResumeAC->setEnabled(false);
    CutAC = MakeAction(this, "&Cut", "Start a new file");
    CutAC->setEnabled(false);
    TestModeAC = MakeAction(this, "&Test", "Test the record settings");
    // Alt+T belongs to Test.
    SettingsAC = MakeAction(this, "Settin&gs...", "Global settings");
    MixerAC = MakeAction(this, "&Mixer...", "Open the recording mixer");
    AboutAC = MakeAction(this, "&About", "About Quillwave");
    ExitAC = MakeAction(this, "E&xit", "Quit Quillwave");
    ToTrayAC = MakeAction(this, "&Hide", "Hide Quillwave in the tray bar");
    FromTrayAC = MakeAction(this, "&Restore", "Restore Quillwave from the tray bar");
    PlayAC = MakeAction(this, "&Play", "Plays the last recorded file");
    SendLastFileAC = MakeAction(this, "Send by &e-mail...", "Send the last recorded file by e-mail");
    DeleteLastFileAC = MakeAction(this, "&Delete...", "Delete the last recorded file");

    // Output group.
    FormatGB = new QGroupBox("Output", this);
    FileNameDLB = new QLabel("Output &file:", FormatGB);
    FileNameED = new QLineEdit("Snippet1.ext", FormatGB);
    FileNameDLB->setBuddy(FileNameED);
    FileNameBT = new QPushButton("...", FormatGB);
    FileNameBT->setToolTip("Browse for output file");
    FileNameBT->setFixedWidth(32);
    // Alt+R belongs to Record.
    FormatDLB = new QLabel("Output f&ormat:", FormatGB);
    FormatCB = new QComboBox(FormatGB);
    FormatDLB->setBuddy(FormatCB);
    FormatCB->setMinimumWidth(150);
    FormatSettingsBT = new QPushButton("Settings...", FormatGB);
    FormatSettingsBT->setToolTip("Configure the selected output format");
    LoadPresetBT = new QPushButton("Load...", FormatGB);
    LoadPresetBT->setToolTip("Load a previously created preset file");
    SavePresetBT = new QPushButton("Save...", FormatGB);
    SavePresetBT->setToolTip("Save current format settings to a preset file");
    auto* output = new QGridLayout(FormatGB);
    output->addWidget(FileNameDLB, 0, 0);
    auto* nameRow = new QHBoxLayout;
    nameRow->addWidget(FileNameED, 1);
    nameRow->addWidget(FileNameBT);
    output->addLayout(nameRow, 0, 1);
    output->addWidget(FormatDLB, 1, 0);
    auto* formatRow = new QHBoxLayout;
    formatRow->addWidget(FormatCB, 1);
    formatRow->addWidget(FormatSettingsBT);
    formatRow->addWidget(LoadPresetBT);
    formatRow->addWidget(SavePresetBT);
    output->addLayout(formatRow, 1, 1);

    // Statistics group and the level meter.
    StatisticsGB = new QGroupBox("Statistics", this);
    // Adds a caption and a fixed-size value label in one grid row; the value label is returned
    // through the reference, so the member pointer gets set.
    auto statistic = [this](const QString& caption, const QString& hint, QLabel*& value, int row,
                            QGridLayout* grid) {
        auto* label = new QLabel(caption, StatisticsGB);
        value = ValueLabel(StatisticsGB, "-");
        label->setToolTip(hint);
        value->setToolTip(hint);
        grid->addWidget(label, row, 0);
        grid->addWidget(value, row, 1);
    };
    auto* stats = new QGridLayout(StatisticsGB);
    statistic("On disk:", "Size of the output file", WrittenLB, 0, stats);
    statistic("In buffer:", "The amount of audio data in the buffer waiting to be compressed", InBufferLB, 1,
              stats);
    PercentPB = new QProgressBar(StatisticsGB);
    PercentPB->setRange(0, 100);
    PercentPB->setTextVisible(false);
    PercentPB->setFixedHeight(10);
    TOpaqueBackdrop::Apply(PercentPB);
    PercentPB->setToolTip("Fill state of the buffer");
    stats->addWidget(PercentPB, 2, 0, 1, 2);
    statistic("Buffer overflows:", "How many times the buffer was cleared because of an overflow",
              PacketsLostLB, 3, stats);
    statistic("Dropouts:", "How many times audio was lost (overruns, stalls), and how long in all",
              DropoutsLB, 4, stats);
    // The lambda keeps only the value label, so the caption of the dropouts row is taken back from
    // the grid at row 4, column 0.
    DropoutsDLB = qobject_cast<QLabel*>(stats->itemAtPosition(4, 0)->widget());
    statistic("Time elapsed:", "Duration of current recording", TimeLB, 5, stats);
    statistic("Left on drive:", "Disk space left on output drive", DiskFreeLB, 6, stats);
    statistic("Recording time left:",
              "The recording time the space left on the drive holds at the rate the file grows "
              "(hours:minutes:seconds)",
              DiskTimeLB, 7, stats);
    LastFileNameDLB = new QLabel("&Last file:", StatisticsGB);
    LastFileNameLB = new QLabel("none", StatisticsGB);
    LastFileNameLB->setFixedWidth(180);
    // Reached by Alt+L or Tab; the context-menu key or Shift+F10 then offers its actions.
    LastFileNameLB->setFocusPolicy(Qt::StrongFocus);
    LastFileNameDLB->setBuddy(LastFileNameLB);
    // The label's focus changes and menu keys are handled by LastFileLabelEvent through
    // eventFilter.
    LastFileNameLB->installEventFilter(this);
    stats->addWidget(LastFileNameDLB, 8, 0);
    stats->addWidget(LastFileNameLB, 8, 1);
    // What can be done with the last file is found where it is shown.
    for (QLabel* label : {LastFileNameDLB, LastFileNameLB}) {
        // With this policy a right click, or the sent keyboard context-menu event, lists the three
        // last-file actions.
        label->setContextMenuPolicy(Qt::ActionsContextMenu);
        label->addActions({PlayAC, SendLastFileAC, DeleteLastFileAC});
    }
    PeakPB = new QProgressBar(this);
    PeakPB->setOrientation(Qt::Vertical);
    // The range matches the 32768 divisor that PlaceMarker uses for the held level.
    PeakPB->setRange(0, 32768);
    PeakPB->setValue(0);
    PeakPB->setTextVisible(false);
    PeakPB->setFixedWidth(16);
    PeakPB->setToolTip("Input level");
    // The peak-hold marker is not in a layout; PlaceMarker moves it. At 22 pixels wide it sticks
    // out 3 pixels on each side of the 16-pixel bar.
    SchlepperPL = new QFrame(this);
    SchlepperPL->setFixedSize(22, 3);
    SchlepperPL->setAutoFillBackground(true);
    // The marker follows the bar whenever the layout places it.
    PeakPB->installEventFilter(this);

    // Normalization group.
    NormalizeGB = new QGroupBox("Normalization", this);
    NoNormalizeRB = new QRadioButton("None", NormalizeGB);
    NoNormalizeRB->setToolTip("Disable normalization");
    StaticNormalizeRB = new QRadioButton("Static", NormalizeGB);
    StaticNormalizeRB->setToolTip("Constant amplification by the specified amount");
    DecreaseNormalizeRB = new QRadioButton("Decrease", NormalizeGB);
    DecreaseNormalizeRB->setToolTip("Decreases amplification if the signal would otherwise get clipped");
    SmartNormalizeRB = new QRadioButton("Smart", NormalizeGB);
    SmartNormalizeRB->setToolTip("Additionally increases amplification if signal is too low for some time");
    SmartNormalizeRB->setChecked(true);
    NormalizeLevelTB = new QSlider(Qt::Horizontal, NormalizeGB);
    NormalizeLevelTB->setRange(-100, 600);
    NormalizeLevelTB->setPageStep(50);
    NormalizeLevelTB->setTickInterval(50);
    NormalizeLevelTB->setTickPosition(QSlider::TicksBothSides);
    TOpaqueBackdrop::Apply(NormalizeLevelTB);
    NormalizeLevelLB = new QLabel("+0.0 dB", NormalizeGB);
    NormalizeLevelLB->setAlignment(Qt::AlignCenter);
    FixReadoutSize(NormalizeLevelLB, "-10.0 dB", 60);
    const QString recoveryHint = "After this interval the recording level will begin to raise slowly";
    DeadIntervalDLB = new QLabel("Recover after", NormalizeGB);
    DeadIntervalUD = new TClampingSpinBox(NormalizeGB);
    DeadIntervalUD->setRange(1, 18000);
    DeadIntervalUD->SetTypedRange(1, 18000);
    DeadIntervalUD->setValue(1);
    DeadIntervalUD->setToolTip(recoveryHint);
    // A typed value counts once the edit is left, not at every keystroke.
    DeadIntervalUD->setKeyboardTracking(false);
    DeadIntervalUnitsDLB = new QLabel("1/10 seconds", NormalizeGB);
    SlopeDLB = new QLabel("Recovery speed", NormalizeGB);
    SlopeUD = new TClampingSpinBox(NormalizeGB);
    SlopeUD->setRange(0, 18000);
    SlopeUD->SetTypedRange(0, 20);
    SlopeUD->setToolTip("How fast the recording level rises again once it begins to");
    SlopeUD->setKeyboardTracking(false);
    LoadFiltersBT = new QPushButton("Load...", NormalizeGB);
    LoadFiltersBT->setToolTip("Load the normalization settings from a previously created preset file");
    SaveFiltersBT = new QPushButton("Save...", NormalizeGB);
    SaveFiltersBT->setToolTip("Save the current normalization settings to a preset file");
    auto* normalize = new QGridLayout(NormalizeGB);
    auto* modes = new QHBoxLayout;
    for (QRadioButton* rb : {NoNormalizeRB, StaticNormalizeRB, DecreaseNormalizeRB, SmartNormalizeRB}) {
        modes->addWidget(rb);
    }
    normalize->addLayout(modes, 0, 0, 1, 3);
    normalize->addWidget(NormalizeLevelTB, 1, 0, 1, 2);
    normalize->addWidget(NormalizeLevelLB, 1, 2);
    normalize->addWidget(DeadIntervalDLB, 2, 0);
    normalize->addWidget(DeadIntervalUD, 2, 1);
    normalize->addWidget(DeadIntervalUnitsDLB, 2, 2);
    normalize->addWidget(SlopeDLB, 3, 0);
    normalize->addWidget(SlopeUD, 3, 1);
    auto* filterButtons = new QHBoxLayout;
    filterButtons->addStretch(1);
    filterButtons->addWidget(LoadFiltersBT);
    filterButtons->addWidget(SaveFiltersBT);
    normalize->addLayout(filterButtons, 4, 0, 1, 3);

    // Buttons.
    StartStopBT = new QPushButton(this);
    // Shown as the default button; Enter starts a recording but never stops one (keyPressEvent).
    StartStopBT->setDefault(true);
    // The filter keeps Enter on the focused button from stopping a recording.
    StartStopBT->installEventFilter(this);
    PauseResumeBT = new QPushButton(this);
    CutBT = new QPushButton(this);
    TestModeBT = new QPushButton(this);
    PlayBT = new QPushButton(this);
    SettingsBT = new QPushButton(this);
    AboutBT = new QPushButton(this);
    ExitBT = new QPushButton(this);
    MixerBT = new QPushButton(this);
    ToTrayBT = new QPushButton(this);
    Bind(StartStopBT, StartStopAC);
    Bind(PauseResumeBT, PauseResumeAC);
    Bind(CutBT, CutAC);
    Bind(TestModeBT, TestModeAC);
    Bind(PlayBT, PlayAC);
    Bind(SettingsBT, SettingsAC);
    Bind(AboutBT, AboutAC);
    Bind(ExitBT, ExitAC);
    Bind(MixerBT, MixerAC);
    Bind(ToTrayBT, ToTrayAC);
    StartStopBT->setMinimumWidth(90);

    // Notices of the running recording (dropouts, the drive, a new file); one line, the whole
    // text in its tooltip.
    NoticeLB = new QLabel(this);
    // With an ignored width, a long notice never widens the window, whose size is fixed by the
    // layout below.
    NoticeLB->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    // One text line plus 4 pixels, so an empty notice keeps the same height and the window does
    // not change size.
    NoticeLB->setFixedHeight(NoticeLB->fontMetrics().height() + 4);
    NoticeLB->setTextFormat(Qt::PlainText);

    auto* buttons = new QHBoxLayout;
    for (QPushButton* b : {StartStopBT, PauseResumeBT, CutBT, TestModeBT})
        buttons->addWidget(b);
    buttons->addStretch(1);
    for (QPushButton* b : {PlayBT, MixerBT, SettingsBT, AboutBT, ToTrayBT, ExitBT})
        buttons->addWidget(b);

    auto* middle = new QHBoxLayout;
    middle->addWidget(StatisticsGB, 1);
    middle->addWidget(NormalizeGB);
    auto* left = new QVBoxLayout;
    left->addWidget(FormatGB);
    left->addLayout(middle);
    left->addLayout(buttons);
    left->addWidget(NoticeLB);
    auto* root = new QHBoxLayout(this);
    root->addLayout(left);
    auto* meter = new QVBoxLayout;
    meter->setContentsMargins(4, 8, 4, 8);
    meter->addWidget(PeakPB, 1, Qt::AlignHCenter);
    root->addLayout(meter);
    // The window takes the layout's size hint and cannot be resized by the user; it follows the
    // hint when its content changes.
    root->setSizeConstraint(QLayout::SetFixedSize);
    // Raised so that the marker paints above the bar it overlaps.
    SchlepperPL->raise();
    // Tab follows the screen: the bottom row from left to right.
    const std::vector<QWidget*> row = {StartStopBT, PauseResumeBT, CutBT,   TestModeBT, PlayBT,
                                       MixerBT,     SettingsBT,    AboutBT, ToTrayBT,   ExitBT};
    // Links each adjacent pair, for example PauseResumeBT after StartStopBT, giving a chain
    // through all ten buttons.
    for (size_t i = 1; i < row.size(); ++i)
        setTabOrder(row[i - 1], row[i]);
    NameControls();

    // SafetyTM (5 s) and DisplayTM (100 ms) are not started here; FormShow starts AfterShowTM,
    // which fires once.
    SafetyTM = new QTimer(this);
    SafetyTM->setInterval(5000);
    DisplayTM = new QTimer(this);
    DisplayTM->setInterval(100);
    AfterShowTM = new QTimer(this);
    AfterShowTM->setInterval(1);
    AfterShowTM->setSingleShot(true);

    connect(StartStopAC, &QAction::triggered, this, [this] { StartStopACExecute(); });
    connect(PauseResumeAC, &QAction::triggered, this, [this] { PauseResumeACExecute(); });
    connect(CutAC, &QAction::triggered, this, [this] { NextSlice(); });
    connect(TestModeAC, &QAction::triggered, this, [this] { TestModeACExecute(); });
    connect(ExitAC, &QAction::triggered, this, [this] { close(); });
    connect(FileNameED, &QLineEdit::editingFinished, this, [this] { FileNameEDExit(); });
    connect(FileNameBT, &QPushButton::clicked, this, [this] { FileNameBTClick(); });
    // activated fires for the user's choices only, not when code sets the index.
    connect(FormatCB, qOverload<int>(&QComboBox::activated), this, [this](int i) { FormatCBChange(i); });
    connect(FormatSettingsBT, &QPushButton::clicked, this,
            [this] { SendCommand("encoder configure current"); });
    for (QRadioButton* rb : {NoNormalizeRB, StaticNormalizeRB, DecreaseNormalizeRB, SmartNormalizeRB}) {
        // Each switch toggles two buttons; only the one turned on calls NormalizeRBClick, so it
        // runs once per change.
        connect(rb, &QRadioButton::toggled, this, [this](bool on) {
            if (on)
                NormalizeRBClick();
        });
    }
    connect(NormalizeLevelTB, &QSlider::valueChanged, this, [this](int p) { NormalizeLevelTBChange(p); });
    connect(DeadIntervalUD, qOverload<int>(&QSpinBox::valueChanged), this,
            [this](int p) { DeadIntervalChanged(p); });
    connect(SlopeUD, qOverload<int>(&QSpinBox::valueChanged), this, [this](int p) { SlopeChanged(p); });
    connect(SafetyTM, &QTimer::timeout, this, [this] { SafetyTMTimer(); });
    connect(DisplayTM, &QTimer::timeout, this, [this] { DisplayTMTimer(); });
    connect(AfterShowTM, &QTimer::timeout, this, [this] { AfterShowTMTimer(); });
}

// Window command functions.

void TMainFM::SendCommand(const std::string& text) {
    // Used for commands whose reply and status are not needed.
    std::string result;
    Server->Command(text, result);
}

int TMainFM::CommandStatus(const std::string& text) {
    std::string result;
    // Returns the server's status; 0 is the status that QueryText treats as success.
    return Server->Command(text, result);
}

std::string TMainFM::QueryText(const std::string& text) {
    std::string result;
    // Any non-zero status gives an empty text instead of the server's reply.
    return Server->Command(text, result) == 0 ? result : std::string();
}

int32_t TMainFM::QueryInt(const std::string& text) {
    int32_t value = 0;
    // A reply that ParseInt32 rejects counts as 0, so 0 also stands for a failed query.
    return ParseInt32(QueryText(text), value) ? value : 0;
}

int64_t TMainFM::QueryInt64(const std::string& text) {
    // Statistics are 64-bit: a long recording passes 2 GiB and 25 days.
    const std::string result = QueryText(text);
    char* end = nullptr;
    // The whole reply must be a number: "123" gives 123, while "12x" and "" give 0; out-of-range
    // text comes back clamped by strtoll.
    const long long value = std::strtoll(result.c_str(), &end, 10);
    return (!result.empty() && end == result.c_str() + result.size()) ? value : 0;
}

double TMainFM::QueryFloat(const std::string& text) {
    double value = 0.0;
    return ParseDouble(QueryText(text), value) ? value : 0.0;
}

bool TMainFM::QueryBool(const std::string& text) {
    // Any non-zero number is true; a failed query is false.
    return QueryInt(text) != 0;
}

QMessageBox::StandardButton TMainFM::Message(const QString& text, const QString& caption,
                                             QMessageBox::Icon icon, QMessageBox::StandardButtons buttons,
                                             QMessageBox::StandardButton defaultButton) {
    QMessageBox box(icon, caption, text, buttons, this);
    // Without a given default, QMessageBox picks its own.
    if (defaultButton != QMessageBox::NoButton)
        box.setDefaultButton(defaultButton);
    // exec returns the standard button that closed the box.
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

void TMainFM::CloseWindow() {
    // Closing from inside a start or stop waits until that has returned.
    CloseRequested = true;
    QTimer::singleShot(0, this, [this] { close(); });
}

std::string TMainFM::InputDeviceName() const {
    // A device set by SetRunDevice takes precedence over the saved setting.
    return RunDeviceSet ? RunDevice : GlobalSettings.InputDevice;
}

void TMainFM::SetRunDevice(const std::string& name) {
    RunDeviceSet = true;
    RunDevice = name;
}

std::string TMainFM::StatusText(bool json) {
    // The report gets the file name used while idle, the last start error and Last, alongside the
    // server's state.
    TStatusExtras extras;
    extras.idleFile = FileName();
    extras.error = StartError;
    extras.last = Last;
    return StatusReport(*Server, extras, json);
}

void TMainFM::CloseWindowFailed(int status) {
    // The exit status is stored before the close is queued.
    ProgramExitStatus = status;
    CloseWindow();
}

// Life of the window.

void TMainFM::FormCreate() {
    FormatGB->setEnabled(true);
    for (QRadioButton* rb : {NoNormalizeRB, StaticNormalizeRB, DecreaseNormalizeRB, SmartNormalizeRB}) {
        rb->setEnabled(true);
    }
    LoadFiltersBT->setEnabled(true);
    SaveFiltersBT->setEnabled(true);
    ResetStatistics();
    SkipExistingFileNames(false);
}

void TMainFM::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Shown again from the tray (restored while hidden).
    if (HiddenInTray && !isMinimized())
        MainAERestore();
}

void TMainFM::FormShow() {
    // Order matters: the format list exists before the default name is set, FilterCount is read
    // before RestoreState (whose SetupFilterSlots sizes the slots by it), and the rest of the
    // start-up is deferred to AfterShowTM.
    FillFormatList();
    SetDefaultFileName();
    ClearLastFiles();
    // These ranges replace those set in BuildControls; SlopeUD's 0 to 20 matches SlopeTable's
    // entries.
    DeadIntervalUD->setRange(0, 18000);
    SlopeUD->setRange(0, 20);
    FilterCount = QueryInt("filter get count");
    RestoreState();
    ReadNormalizeSettings();
    AfterShowTM->start();
}

void TMainFM::AfterShowTMTimer() {
    AfterShowTM->stop();
    // The icon of every window of the program: drawn from its SVG at several sizes, which the
    // first paint need not wait for.
    QApplication::setWindowIcon(ProgramIcon(false));
    // The notice, the command line and the idle outlook run from the event loop after the window
    // is shown, and startupApplied reports that they are done.
    ShowLameNotice();
    ApplyCommandLine(StartupCommandLine);
    ShowIdleOutlook();
    emit startupApplied();
}

void TMainFM::closeEvent(QCloseEvent* event) {
    // A second close, for example one delivered while the stop below waits, is accepted without
    // stopping or saving again.
    if (Closing) {
        event->accept();
        return;
    }
    Closing = true;
    // The recording stops before the state is saved; the server's wait processes events through
    // the function set in the constructor.
    StartStop(false);
    SaveState();
    // The tray icon and the tray level window are hidden along with the main window.
    MainTI->SetVisible(false);
    TrayPeakBarFM->hide();
    event->accept();
    emit closed();
}

void TMainFM::keyPressEvent(QKeyEvent* event) {
    // F1 opens About; Escape only stops a running recording and does nothing when idle.
    if (event->key() == Qt::Key_F1) {
        AboutAC->trigger();
        return;
    }
    if (event->key() == Qt::Key_Escape) {
        if (QueryBool("get recording"))
            StartStopAC->trigger();
        return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Reaches here after the focused control has had it (the name edit completes the name):
        // a focused button takes Enter itself, anywhere else Record is the default button. A
        // recording is stopped on purpose only (Stop, Alt+S, Escape), never by a stray Enter.
        auto* button = qobject_cast<QPushButton*>(focusWidget());
        if (button == nullptr || !button->isVisible())
            button = StartStopBT;
        if (button == StartStopBT && QueryBool("get recording"))
            return;
        // A disabled button takes no click.
        if (button->isEnabled())
            button->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool TMainFM::eventFilter(QObject* watched, QEvent* event) {
    // Returning true keeps the focused button from clicking itself; keyPressEvent then ignores
    // Enter while recording.
    if (watched == StartStopBT && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // The focused Stop button lets Enter through to the window, which keeps the recording.
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && QueryBool("get recording")) {
            keyPressEvent(static_cast<QKeyEvent*>(event));
            return true;
        }
    }
    // Any move or resize of the bar by the layout moves the marker with it; the event still goes
    // on to the bar.
    if (watched == PeakPB && (event->type() == QEvent::Resize || event->type() == QEvent::Move)) {
        PlaceMarker();
    } else if (watched == LastFileNameLB && LastFileLabelEvent(event)) {
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// Returns true only for the menu keys, which it consumes; focus changes are styled and then passed
// on.
bool TMainFM::LastFileLabelEvent(QEvent* event) {
    switch (event->type()) {
        case QEvent::FocusIn:
        case QEvent::FocusOut: {
            // A label draws no focus frame: the focused one is shown as selected.
            const bool focused = event->type() == QEvent::FocusIn;
            LastFileNameLB->setAutoFillBackground(focused);
            LastFileNameLB->setBackgroundRole(focused ? QPalette::Highlight : QPalette::Window);
            LastFileNameLB->setForegroundRole(focused ? QPalette::HighlightedText : QPalette::WindowText);
            break;
        }
        case QEvent::KeyPress: {
            const auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_Menu ||
                (key->key() == Qt::Key_F10 && key->modifiers() == Qt::ShiftModifier)) {
                const QPoint at = LastFileNameLB->rect().bottomLeft();
                // The keyboard menu opens at the label's bottom-left corner; sendEvent delivers it
                // at once, and the ActionsContextMenu policy turns it into the menu of the label's
                // actions.
                QContextMenuEvent menu(QContextMenuEvent::Keyboard, at, LastFileNameLB->mapToGlobal(at));
                QCoreApplication::sendEvent(LastFileNameLB, &menu);
                return true;
            }
            break;
        }
        default:
            break;
    }
    return false;
}

void TMainFM::PlaceMarker() {
    // The middle line of the marker at the held level's height on the bar.
    const QRect bar = PeakPB->geometry();
    const int halfMarker = SchlepperPL->height() / 2;  // whole pixels, as the marker is placed
    // For example, with bar top 10, height 200 and a marker of height 3 (half 1), PeakHold 16384
    // gives top 109, so the marker's middle row 110 is the bar's middle; 32768 puts it at the
    // bar's top and 0 at its bottom.
    const int top = static_cast<int>((1.0 - PeakHold / 32768.0) * bar.height() + bar.top() - halfMarker);
    SchlepperPL->move(bar.center().x() - SchlepperPL->width() / 2, top);
}

void TMainFM::RememberAnswer(const std::string& name) {
    // The answer is written and flushed at once, so it is saved before exit when the folder is
    // writable.
    Perm.WriteBool(name, true);
    try {
        Perm.Close();
    } catch (const std::exception&) {
        // An unwritable settings folder: the answer holds for this run and is saved at exit.
    }
}

void TMainFM::setVisible(bool visible) {
    // The start-up runs once, before the first layout: the window is laid out, centred and
    // mapped at the size of what it shows, not resized once it is on the screen.
    if (visible && !Shown) {
        // Shown makes FormShow a one-time start-up on the first showing; later showings, such as
        // from the tray, skip it.
        Shown = true;
        FormShow();
    }
    // Placed before the window exists: the stored corner is the frame's, and only a position
    // given before the first showing is taken as the frame's by the window system. Later, the
    // frame is not known until the window manager has framed the window.
    if (visible && !Placed)
        PlaceWindow();
    QWidget::setVisible(visible);
}

void TMainFM::PlaceWindow() {
    // Placed is set first, so the placing runs only once.
    Placed = true;
    // Activating the layout first gives width() and height() their laid-out size, which the
    // centring needs: a 700x400 window on a 1920x1080 screen starts at (610, 340).
    if (layout() != nullptr)
        layout()->activate();
    const QRect screen = QGuiApplication::primaryScreen() != nullptr
                             ? QGuiApplication::primaryScreen()->geometry()
                             : QRect(0, 0, 1024, 768);
    TBounds bounds;
    bounds.Left = (screen.width() - width()) / 2;
    bounds.Top = (screen.height() - height()) / 2;
    // ReadPosition gets the centred corner as its starting value, together with the "MainFM" entry
    // that SaveState writes.
    Perm.ReadPosition("MainFM", bounds, false);
    move(bounds.Left, bounds.Top);
}

void TMainFM::RestoreState() {
    // Order matters: the encoders are loaded before SyncFormat, and the filters before
    // SetupFilterSlots, which adds any missing STATS or NORM filter before ReadNormalizeSettings
    // runs.
    GlobalSettings.Load(Perm);
    for (const std::string& line : TagCommands(GlobalSettings.Tags))
        SendCommand(line);
    SendCommand(std::string("encoder load all registry \"") + kProgramKey + "\"");
    SyncFormat();
    SendCommand(std::string("filter load preset all registry \"") + kProgramKey + "\"");
    SetupFilterSlots();
    ReadNormalizeSettings();
    SetFileName(Perm.ReadString("Filename", FileName()));
    SkipExistingFileNames(false);
}

void TMainFM::SaveState() {
    // x() and y() are the frame's corner, the same corner PlaceWindow restores.
    TBounds bounds{x(), y(), width(), height()};
    Perm.WritePosition("MainFM", bounds, false);
    GlobalSettings.Save(Perm);
    SendCommand(std::string("encoder save all registry \"") + kProgramKey + "\"");
    SendCommand(std::string("filter save preset all registry \"") + kProgramKey + "\"");
    Perm.WriteString("Filename", FileName());
    try {
        Perm.Close();
    } catch (const std::exception&) {
        // The settings folder is not writable; the next start uses the last saved state.
    }
}

void TMainFM::SetupFilterSlots() {
    // Finds the first NORM and the first STATS filter among FilterCount slots and notes which
    // slots are filled. It then inserts whichever is missing, STATS at slot 0 and NORM at slot 1,
    // shifting the other filter's index when the insert moved it. For example, with NORM found at
    // 3 and no STATS, STATS goes to 0 and NORM becomes 4. Both filters are then enabled.
    StatsSlot = NormSlot = -1;
    // A negative count leaves the list empty.
    FilledSlots.assign(static_cast<size_t>(std::max(FilterCount, 0)), false);
    for (int i = 0; i < FilterCount; ++i) {
        if (QueryBool(FormatText("filter get empty %d", i)))
            continue;
        FilledSlots[static_cast<size_t>(i)] = true;
        const std::string id = QueryText(FormatText("filter command %d get id", i));
        // Later duplicates of either id are left alone.
        if (id == "NORM" && NormSlot < 0) {
            NormSlot = i;
        } else if (id == "STATS" && StatsSlot < 0) {
            StatsSlot = i;
        }
    }
    if (StatsSlot < 0) {
        InsertFilter(0, "STATS");
        StatsSlot = 0;
        if (NormSlot >= 0)
            ++NormSlot;
    }
    if (NormSlot < 0) {
        InsertFilter(1, "NORM");
        NormSlot = 1;
        // For example, with STATS found at 2 and no NORM, NORM goes to 1 and STATS moves to 3.
        if (StatsSlot >= 1)
            ++StatsSlot;
    }
    SendCommand(FormatText("filter command %d set enabled 1", StatsSlot));
    SendCommand(FormatText("filter command %d set enabled 1", NormSlot));
}

void TMainFM::InsertFilter(int slot, const std::string& id) {
    // Moves the filters from slot up to the next-to-last slot one place toward the end, dropping
    // whatever was in the last slot, then adds the new filter at slot. FilledSlots is trusted only
    // when its size matches FilterCount; otherwise every slot is moved.
    const int last = FilterCount - 1;
    if (!QueryBool(FormatText("filter get empty %d", last)))
        SendCommand(FormatText("filter remove %d", last));
    const bool known = last >= 0 && FilledSlots.size() == static_cast<size_t>(FilterCount);
    if (known)
        FilledSlots[static_cast<size_t>(last)] = false;
    // For example, with four slots filled as {yes, no, yes, no} and an insert at 0: nothing is
    // removed, slot 2 moves to 3, empty slot 1 is skipped, slot 0 moves to 1, and the add fills
    // slot 0, giving {yes, yes, no, yes}.
    for (int i = last; i > slot; --i) {
        // Slot i is empty by now; moving an empty slot onto it changes nothing, and the chain
        // is mostly empty slots, each a command at every start.
        if (known && !FilledSlots[static_cast<size_t>(i - 1)])
            continue;
        SendCommand(FormatText("filter move %d %d", i - 1, i));
        if (known) {
            FilledSlots[static_cast<size_t>(i)] = true;
            FilledSlots[static_cast<size_t>(i - 1)] = false;
        }
    }
    SendCommand(FormatText("filter add %d %s", slot, id.c_str()));
    // The add is recorded only for a slot inside the list.
    if (known && slot >= 0 && slot < FilterCount)
        FilledSlots[static_cast<size_t>(slot)] = true;
}
