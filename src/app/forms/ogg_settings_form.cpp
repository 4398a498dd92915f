/*
 * A dialog that edits a TOggConverter's input sample rate and channels, its quality or bit rate
 * mode, and its minimum and maximum rates. ShowOggSettings builds it, FormShow copies the
 * converter's values in, and only OKBTClick writes them back before accepting. FillBitRateLists
 * rebuilds both rate lists from the span allowed for the chosen rate and channel count. The
 * Updating flag keeps the lists' own change signals from re-entering it or the min/max handlers
 * while it runs. rateIndex and channels hold the chosen format between fills.
 */
#include "app/forms/ogg_settings_form.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/format_text.h"
#include "app/forms/settings_form_parts.h"
#include "encoders/ogg_converter.h"

namespace {

// For each sample rate index, matching Rates, these give the lowest and highest list values
// offered for mono and stereo. Only kCandidates inside that span are listed: for 44100 Hz stereo
// (index 5) the span is 64..488, which lists 64 through 448.
const int kLowestMono[7] = {8, 12, 16, 16, 42, 48, 48};
const int kHighestMono[7] = {41, 48, 97, 87, 185, 234, 234};
const int kLowestStereo[7] = {12, 16, 24, 30, 56, 64, 64};
const int kHighestStereo[7] = {62, 85, 167, 167, 371, 488, 488};
const int kCandidates[22] = {8,  12, 16,  20,  24,  28,  32,  40,  48,  56,  64,
                             80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 448};

}  // namespace

// The position of a rate here is the index used in the range tables and stored in rateIndex.
const int TOggSettingsFM::Rates[7] = {8000, 11025, 16000, 22050, 32000, 44100, 48000};

TOggSettingsFM::TOggSettingsFM(TOggConverter& c, QWidget* parent) : QDialog(parent), converter(c) {
    setObjectName("OggSettingsFM");
    setWindowTitle("Ogg Vorbis Settings");

    const TInputFormatGroup input = MakeInputFormatGroup(this, Rates, 7);
    InputFormatGB = input.Group;
    SampleRateCB = input.SampleRate;
    StereoRB = input.Stereo;
    MonoRB = input.Mono;

    BitRateTypeGB = new QGroupBox("Mode", this);
    QualityModeRB = new QRadioButton("&Quality", BitRateTypeGB);
    BitRateModeRB = new QRadioButton("&Bit Rate", BitRateTypeGB);
    QualityModeRB->setChecked(true);
    auto* mode = new QHBoxLayout(BitRateTypeGB);
    mode->addWidget(QualityModeRB);
    mode->addWidget(BitRateModeRB);

    QualitySettingsGB = new QGroupBox("Quality settings", this);
    QualityTB = new QSlider(Qt::Horizontal, QualitySettingsGB);
    QualityTB->setRange(0, 20);
    QualityTB->setTickInterval(1);
    QualityTB->setTickPosition(QSlider::TicksBelow);
    QualityLB = new QLabel("0.0", QualitySettingsGB);
    QualityLB->setAlignment(Qt::AlignCenter);
    auto* quality = new QGridLayout(QualitySettingsGB);
    auto* qualityLabel = new QLabel("&Encoding quality:", QualitySettingsGB);
    qualityLabel->setBuddy(QualityTB);
    quality->addWidget(qualityLabel, 0, 0, 1, 3);
    quality->addWidget(QualityTB, 1, 0, 1, 3);
    quality->addWidget(new QLabel("poor", QualitySettingsGB), 2, 0);
    quality->addWidget(QualityLB, 2, 1);
    auto* best = new QLabel("best", QualitySettingsGB);
    best->setAlignment(Qt::AlignRight);
    quality->addWidget(best, 2, 2);

    BitRateSettingsGB = new QGroupBox("Quality settings", this);
    MinRateCB = new QComboBox(BitRateSettingsGB);
    MaxRateLB = new QLabel("Ma&ximum bit rate:", BitRateSettingsGB);
    MaxRateCB = new QComboBox(BitRateSettingsGB);
    MaxRateLB->setBuddy(MaxRateCB);
    LockBitRatesCB = new QCheckBox("Constant bit rate", BitRateSettingsGB);
    auto* rates = new QGridLayout(BitRateSettingsGB);
    auto* minLabel = new QLabel("Mi&nimum bit rate:", BitRateSettingsGB);
    minLabel->setBuddy(MinRateCB);
    rates->addWidget(minLabel, 0, 0);
    rates->addWidget(MinRateCB, 0, 1);
    rates->addWidget(MaxRateLB, 1, 0);
    rates->addWidget(MaxRateCB, 1, 1);
    rates->addWidget(LockBitRatesCB, 2, 0, 1, 2);
    BitRateSettingsGB->hide();

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(InputFormatGB);
    layout->addWidget(BitRateTypeGB);
    // The two settings groups share one place, sized for the larger, so switching the mode
    // moves nothing and the dialog keeps its size.
    auto* settings = new QGridLayout;
    for (QGroupBox* group : {QualitySettingsGB, BitRateSettingsGB}) {
        KeepRoom(group);
        settings->addWidget(group, 0, 0);
    }
    layout->addLayout(settings);
    const TDialogButtons buttons = AddDialogButtons(this, layout);
    OKBT = buttons.OK;
    CancelBT = buttons.Cancel;

    connect(OKBT, &QPushButton::clicked, this, [this] { OKBTClick(); });
    // Toggling either radio button also toggles QualityModeRB, so this one connection covers both.
    connect(QualityModeRB, &QRadioButton::toggled, this, [this] { BitRateRadioBoxClick(); });
    // Slider steps are twentieths: position 10 reads "0.50".
    connect(QualityTB, &QSlider::valueChanged, this,
            [this](int p) { QualityLB->setText(QString::fromStdString(FormatText("%.2lf", p / 20.0))); });
    // Changing the rate or channels keeps the current min and max (the -1 arguments) wherever the
    // new span still offers them.
    connect(SampleRateCB, qOverload<int>(&QComboBox::currentIndexChanged), this, [this](int index) {
        if (!Updating)
            FillBitRateLists(index, channels, -1, -1);
    });
    connect(StereoRB, &QRadioButton::toggled, this, [this] {
        if (!Updating)
            FillBitRateLists(rateIndex, StereoRB->isChecked() ? 2 : 1, -1, -1);
    });
    connect(MinRateCB, qOverload<int>(&QComboBox::currentIndexChanged), this, [this] { MinRateCBChange(); });
    connect(MaxRateCB, qOverload<int>(&QComboBox::currentIndexChanged), this, [this] { MaxRateCBChange(); });
    connect(LockBitRatesCB, &QCheckBox::toggled, this, [this] { LockBitRatesCBClick(); });
}

void TOggSettingsFM::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    OKBT->setFocus();
}

// Returns 0 when the list has no current entry, for example after it has been emptied.
int TOggSettingsFM::SelectedValue(QComboBox* list) const {
    return list->currentIndex() >= 0 ? list->currentData().toInt() : 0;
}

void TOggSettingsFM::FillBitRateLists(int index, int channelCount, int minimum, int maximum) {
    // Clearing and refilling the lists emits currentIndexChanged. Updating makes those calls, and
    // the min/max handlers, return at once.
    if (Updating)
        return;
    Updating = true;
    if (minimum == -1)
        minimum = SelectedValue(MinRateCB);
    if (maximum == -1)
        maximum = SelectedValue(MaxRateCB);
    // Any count below 2 means mono, and the rate index is clamped to 0..6, so the table lookups
    // below stay in range.
    channels = channelCount < 2 ? 1 : 2;
    rateIndex = index < 0 ? 0 : (index > 6 ? 6 : index);
    SampleRateCB->setCurrentIndex(rateIndex);
    StereoRB->setChecked(channels == 2);
    MonoRB->setChecked(channels != 2);
    const int lowest = channels == 2 ? kLowestStereo[rateIndex] : kLowestMono[rateIndex];
    const int highest = channels == 2 ? kHighestStereo[rateIndex] : kHighestMono[rateIndex];
    MinRateCB->clear();
    MaxRateCB->clear();
    int minPosition = -1;
    int maxPosition = -1;
    for (int rate : kCandidates) {
        if (rate < lowest || rate > highest)
            continue;
        if (rate == minimum)
            minPosition = MinRateCB->count();
        if (rate == maximum)
            maxPosition = MaxRateCB->count();
        MinRateCB->addItem(QString::number(rate), rate);
        MaxRateCB->addItem(QString::number(rate), rate);
    }
    // A wanted value that the new span lacks falls to the ends of the list. Moving 44100 Hz stereo
    // set to 320..448 over to mono (48..234) gives 48..224.
    if (minPosition < 0)
        minPosition = 0;
    if (maxPosition < 0)
        maxPosition = MaxRateCB->count() - 1;
    // When the rates are locked, or the maximum is not above the minimum, the maximum is put on
    // the minimum's entry.
    if (LockBitRatesCB->isChecked() || maxPosition <= minPosition)
        maxPosition = minPosition;
    MinRateCB->setCurrentIndex(minPosition);
    MaxRateCB->setCurrentIndex(maxPosition);
    Updating = false;
}

void TOggSettingsFM::FormShow() {
    const TSampleFormat format = *converter.getInputFormat();
    // The converter's rates are divided by 1024 to match the list values; OKBTClick multiplies
    // them back.
    FillBitRateLists(IndexOf(Rates, 7, 5, format.Rate), format.Channels, converter.MinBitRate / 1024,
                     converter.MaxBitRate / 1024);
    QualityModeRB->setChecked(converter.QualityMode);
    BitRateModeRB->setChecked(!converter.QualityMode);
    BitRateRadioBoxClick();
    // Converter quality 0..255 maps to slider positions 0..20, rounded: 255 gives 20, and 128
    // gives 10.04 + 0.5, truncated to 10.
    QualityTB->setValue(
        static_cast<int>(static_cast<long double>(converter.Quality) * 20.0L / 255.0L + 0.5L));
    QualityLB->setText(QString::fromStdString(FormatText("%.2lf", QualityTB->value() / 20.0)));
    if (MaxRateCB->currentIndex() < MinRateCB->currentIndex())
        MaxRateCB->setCurrentIndex(MinRateCB->currentIndex());
    // The blocker keeps LockBitRatesCBClick from running on this setChecked, so the maximum list
    // and its label are enabled by hand just after.
    const QSignalBlocker block(LockBitRatesCB);
    LockBitRatesCB->setChecked(MaxRateCB->currentIndex() == MinRateCB->currentIndex());
    MaxRateCB->setEnabled(!LockBitRatesCB->isChecked());
    MaxRateLB->setEnabled(!LockBitRatesCB->isChecked());
    OKBT->setFocus();
}

void TOggSettingsFM::BitRateRadioBoxClick() {
    QualitySettingsGB->setVisible(QualityModeRB->isChecked());
    BitRateSettingsGB->setVisible(BitRateModeRB->isChecked());
}

void TOggSettingsFM::MinRateCBChange() {
    if (Updating)
        return;
    // When the rates are locked the maximum follows the minimum; otherwise it is pushed up so it
    // never sits below the minimum.
    if (LockBitRatesCB->isChecked() || MaxRateCB->currentIndex() < MinRateCB->currentIndex()) {
        MaxRateCB->setCurrentIndex(MinRateCB->currentIndex());
    }
}

void TOggSettingsFM::MaxRateCBChange() {
    if (Updating)
        return;
    // Lowering the maximum below the minimum drags the minimum down with it.
    if (MaxRateCB->currentIndex() < MinRateCB->currentIndex())
        MinRateCB->setCurrentIndex(MaxRateCB->currentIndex());
}

void TOggSettingsFM::LockBitRatesCBClick() {
    const bool locked = LockBitRatesCB->isChecked();
    MaxRateCB->setEnabled(!locked);
    MaxRateLB->setEnabled(!locked);
    if (locked)
        MaxRateCB->setCurrentIndex(MinRateCB->currentIndex());
}

void TOggSettingsFM::OKBTClick() {
    TSampleFormat format = *converter.getInputFormat();
    format.Rate = Rates[rateIndex];
    format.Channels = channels;
    converter.setInputFormat(format);
    converter.QualityMode = QualityModeRB->isChecked();
    converter.Quality = QualityTB->value() * 255 / 20;
    converter.MinBitRate = SelectedValue(MinRateCB) * 1024;
    // With the rates locked, the maximum equals the minimum, whatever MaxRateCB shows.
    converter.MaxBitRate =
        LockBitRatesCB->isChecked() ? converter.MinBitRate : SelectedValue(MaxRateCB) * 1024;
    accept();
}

// The converter changes only if the user presses OK; FormShow fills the lists before the dialog
// runs.
void ShowOggSettings(TOggConverter& converter) {
    TOggSettingsFM form(converter);
    form.FormShow();
    form.exec();
}
