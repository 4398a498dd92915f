// The normalization panel and the preset and filter settings files.
#include <QFileDialog>
#include <QFileInfo>
#include <cmath>

#include "app/format_text.h"
#include "app/forms/main_form.h"
#include "core/text_util.h"
#include "frontend/exit_status.h"

// Reads the normalization filter's mode, dead interval and slope through NormSlot and shows them
// in the panel. It does nothing while NormSlot is negative.
void TMainFM::ReadNormalizeSettings() {
    if (NormSlot < 0)
        return;
    const std::string mode = LowerText(QueryText(FormatText("filter command %d get mode", NormSlot)));
    NoNormalizeRB->setChecked(mode == "off");
    StaticNormalizeRB->setChecked(mode == "static");
    DecreaseNormalizeRB->setChecked(mode == "decrease");
    SmartNormalizeRB->setChecked(mode == "smart");
    UpdateNormalizeControls();
    UpdateNormalizeLevel();
    const double dead = QueryFloat(FormatText("filter command %d get deadinterval", NormSlot));
    const double slope = QueryFloat(FormatText("filter command %d get slope", NormSlot));
    // Takes the first index whose midpoint to the next SlopeTable entry lies above the slope, and
    // 20 when none does. Indexes up to 20 mean SlopeTable holds at least 21 entries.
    int slopeIndex = 20;
    for (int i = 0; i < 20; ++i) {
        if (slope < (SlopeTable[i] + SlopeTable[i + 1]) / 2.0) {
            slopeIndex = i;
            break;
        }
    }
    // The blockers keep the setValue calls below from emitting change signals until the function
    // ends, so showing the filter's values does not send them back as new settings.
    const QSignalBlocker blockDead(DeadIntervalUD);
    const QSignalBlocker blockSlope(SlopeUD);
    // The dead interval is shown in tenths, rounded: 1.25 becomes 13, and DeadIntervalChanged
    // turns 13 back into 1.3.
    DeadIntervalUD->setValue(static_cast<int>(std::floor(dead * 10 + 0.5)));
    SlopeUD->setValue(slopeIndex);
}

// The level controls work in every mode but off; the dead interval and slope controls work only in
// smart mode.
void TMainFM::UpdateNormalizeControls() {
    const bool level = !NoNormalizeRB->isChecked();
    const bool smart = SmartNormalizeRB->isChecked();
    NormalizeLevelTB->setEnabled(level);
    NormalizeLevelLB->setEnabled(level);
    for (QWidget* w : std::initializer_list<QWidget*>{DeadIntervalDLB, DeadIntervalUD, DeadIntervalUnitsDLB,
                                                      SlopeDLB, SlopeUD}) {
        w->setEnabled(smart);
    }
}

void TMainFM::UpdateNormalizeLevel() {
    if (NormSlot < 0)
        return;
    double factor = QueryFloat(FormatText("filter command %d get factor", NormSlot));
    // A zero factor is shown as 1.0 (0 dB), which keeps the logarithm below finite.
    if (factor == 0.0)
        factor = 1.0;
    // The slider position is 100 times log2 of the factor. A factor of 2 gives floor(100.01)*0.1 =
    // 10.0 and then position 100, which NormalizeLevelTBChange turns back into 2^(100*0.01) = 2.
    // The +0.01 keeps a value just under a whole step from dropping one.
    const double v = std::floor(100 * std::log(factor) / std::log(2.0) + 0.01) * 0.1;
    const int p = static_cast<int>(std::floor(v * 10 + 0.5));
    // NormalizeLevelTBChange ignores positions while this is false, so setting the slider here
    // sends no factor to the filter.
    LevelEventsEnabled = false;
    NormalizeLevelTB->setValue(p);
    // In decibels of amplitude: a factor of 2 is +6.0 dB.
    NormalizeLevelLB->setText(QString::fromStdString(FormatText("%+.1f dB", 20.0 * std::log10(factor))));
    LevelEventsEnabled = true;
}

// The mode text follows the checked button, and is "off" when none of the other three is checked.
// The controls are updated even when there is no filter slot.
void TMainFM::NormalizeRBClick() {
    const char* mode = StaticNormalizeRB->isChecked()     ? "static"
                       : DecreaseNormalizeRB->isChecked() ? "decrease"
                       : SmartNormalizeRB->isChecked()    ? "smart"
                                                          : "off";
    if (NormSlot >= 0)
        SendCommand(FormatText("filter command %d set mode ", NormSlot) + mode);
    UpdateNormalizeControls();
}

void TMainFM::NormalizeLevelTBChange(int position) {
    if (!LevelEventsEnabled || NormSlot < 0)
        return;
    const double factor = std::pow(2.0, position * 0.01);
    SendCommand(FormatText("filter command %d set factor %lf", NormSlot, factor));
    // Reading the factor back lines up the slider and label with the value the filter actually
    // holds.
    UpdateNormalizeLevel();
}

void TMainFM::DeadIntervalChanged(int position) {
    if (NormSlot >= 0)
        SendCommand(FormatText("filter command %d set deadinterval %lf", NormSlot, position * 0.1));
}

void TMainFM::SlopeChanged(int position) {
    if (NormSlot < 0)
        return;
    // Clamped to 0..20, the same range of indexes that ReadNormalizeSettings produces.
    const int index = position < 0 ? 0 : (position > 20 ? 20 : position);
    SendCommand(
        FormatText("filter command %d set slope %lf", NormSlot, static_cast<double>(SlopeTable[index])));
}

// A missing file and a failing load command both end in Fail with esCouldNotStart; only a
// successful load resyncs the format.
bool TMainFM::LoadFormatPreset(const std::string& file) {
    QString error;
    if (!QFileInfo::exists(QString::fromStdString(file))) {
        error = "The preset file could not be found.";
    } else if (CommandStatus("encoder load preset file \"" + file + "\"") != 0) {
        error = "Could not open preset file.";
    } else {
        SyncFormat();
        return true;
    }
    Fail(error.toStdString(), esCouldNotStart);
    return false;
}

bool TMainFM::SaveFormatPreset(const std::string& file) {
    if (CommandStatus("encoder save preset file \"" + file + "\"") == 0)
        return true;
    Message("Could not save preset. Disk may be full or write-protected.", "Error", QMessageBox::Critical);
    return false;
}

bool TMainFM::LoadFilterSettings(const std::string& file) {
    QString error;
    if (!QFileInfo::exists(QString::fromStdString(file))) {
        error = "The filter settings file could not be found.";
    } else if (CommandStatus("filter load preset all file \"" + file + "\"") != 0) {
        error = "Could not open filter settings file.";
    } else {
        // The filter slots are set up again before the normalization panel reads the loaded values
        // through NormSlot.
        SetupFilterSlots();
        ReadNormalizeSettings();
        return true;
    }
    Fail(error.toStdString(), esCouldNotStart);
    return false;
}

bool TMainFM::SaveFilterSettings(const std::string& file) {
    if (CommandStatus("filter save preset all file \"" + file + "\"") == 0)
        return true;
    Message("Could not save filter settings. Disk may be full or write-protected.", "Error",
            QMessageBox::Critical);
    return false;
}
