// What a screen reader says of the main window's controls, and the title.
#include "app/forms/main_form.h"

#include <QFileInfo>
#include <utility>

namespace {

// The description is set only when one is given, so an empty one (such as a control without a
// tooltip) leaves whatever description the control already had.
void Name(QWidget* widget, const QString& name, const QString& description = QString()) {
    widget->setAccessibleName(name);
    if (!description.isEmpty())
        widget->setAccessibleDescription(description);
}

}  // namespace

void TMainFM::NameControls() {
    Name(FileNameED, "Output file", "The file the next recording is written to");
    Name(FileNameBT, "Browse for output file");
    Name(FormatCB, "Output format");
    Name(FormatSettingsBT, "Format settings", "Configure the selected output format");
    Name(LoadPresetBT, "Load format preset", LoadPresetBT->toolTip());
    Name(SavePresetBT, "Save format preset", SavePresetBT->toolTip());
    // A value is named by its caption, so "-" is never all that is heard.
    const std::pair<QLabel*, QString> values[] = {{WrittenLB, "On disk"},
                                                  {InBufferLB, "In buffer"},
                                                  {PacketsLostLB, "Buffer overflows"},
                                                  {DropoutsLB, "Dropouts"},
                                                  {TimeLB, "Time elapsed"},
                                                  {DiskFreeLB, "Left on drive"},
                                                  {DiskTimeLB, "Recording time left"},
                                                  {LastFileNameLB, "Last file"}};
    // Each value label is named by its caption and described by its own tooltip.
    for (const auto& [label, name] : values)
        Name(label, name, label->toolTip());
    Name(PercentPB, "Buffer fill", PercentPB->toolTip());
    Name(PeakPB, "Input level", "The level of the input, with a marker that holds the peak for a second");
    Name(NormalizeLevelTB, "Normalization level", "The amplification the normalization aims at, in dB");
    Name(NormalizeLevelLB, "Normalization level in dB");
    Name(DeadIntervalUD, "Recover after, in tenths of a second", DeadIntervalUD->toolTip());
    Name(SlopeUD, "Recovery speed", SlopeUD->toolTip());
    Name(LoadFiltersBT, "Load normalization settings", LoadFiltersBT->toolTip());
    Name(SaveFiltersBT, "Save normalization settings", SaveFiltersBT->toolTip());
    Name(PauseResumeBT, "Pause", "Pause or resume the recording");
    Name(NoticeLB, "Notices");
    // The button's spoken name follows the action's text: while the action reads "|>" it offers to
    // resume, so the button is heard as "Resume"; any other text gives "Pause".
    connect(PauseResumeAC, &QAction::changed, this,
            [this] { PauseResumeBT->setAccessibleName(PauseResumeAC->text() == "|>" ? "Resume" : "Pause"); });
    // Each toggle of a mode moves Tab's stop to the newly checked button.
    for (QRadioButton* rb : {NoNormalizeRB, StaticNormalizeRB, DecreaseNormalizeRB, SmartNormalizeRB})
        connect(rb, &QRadioButton::toggled, this, [this] { FocusCheckedMode(); });
    // Run once now so the focus policies are right before any mode is toggled.
    FocusCheckedMode();
}

// Only the checked mode takes Tab focus (StrongFocus); the others take focus by click alone, so
// Tab stops once in the group.
void TMainFM::FocusCheckedMode() {
    for (QRadioButton* rb : {NoNormalizeRB, StaticNormalizeRB, DecreaseNormalizeRB, SmartNormalizeRB})
        rb->setFocusPolicy(rb->isChecked() ? Qt::StrongFocus : Qt::ClickFocus);
}

// Built from the engine's answers each time, e.g. recording "/rec/a.wav" unpaused gives "Quillwave
// - Recording - a.wav"; a test shows no file name.
void TMainFM::UpdateTitle() {
    QString title = "Quillwave";
    if (QueryBool("get recording")) {
        if (TestMode)
            title += " - Testing";
        else
            title += QString(QueryBool("get paused") ? " - Paused - " : " - Recording - ") +
                     QFileInfo(QString::fromStdString(RecordingFile)).fileName();
    }
    // An unchanged title is left alone, so repeated calls set nothing.
    if (windowTitle() != title)
        setWindowTitle(title);
}
