/*
 * A modal dialog for the Monkey's Audio converter's input format and quality. The constructor only
 * builds the widgets. FormShow copies the converter's current settings into them, and OKBTClick
 * writes the choices back before accepting; Cancel changes nothing. ShowMACSettings runs this
 * sequence.
 */
#include "encoders/forms/mac_settings_form.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "encoders/mac_converter.h"

namespace {

// A linear search that returns value's position in values, or defaultIndex when it is absent; for
// example, 44100 gives 5 in Rates.
int IndexOf(const int* values, int count, int defaultIndex, int value) {
    for (int i = 0; i < count; ++i) {
        if (values[i] == value)
            return i;
    }
    return defaultIndex;
}

}  // namespace

// The order matches the combo entries added below, so a combo index is a Rates index; index 5
// (44100 Hz) is the fallback.
const int TMACSettingsFM::Rates[7] = {8000, 11025, 16000, 22050, 32000, 44100, 48000};

TMACSettingsFM::TMACSettingsFM(TMACConverter& c, QWidget* parent) : QDialog(parent), converter(c) {
    setObjectName("MACSettingsFM");
    setWindowTitle("Monkeys Audio Settings");

    InputFormatGB = new QGroupBox("Input format", this);
    SampleRateCB = new QComboBox(InputFormatGB);
    for (int rate : Rates)
        SampleRateCB->addItem(QString::number(rate) + " Hz");
    StereoRB = new QRadioButton("Stereo", InputFormatGB);
    MonoRB = new QRadioButton("Mono", InputFormatGB);
    StereoRB->setChecked(true);
    auto* input = new QGridLayout(InputFormatGB);
    input->addWidget(new QLabel("Sample rate:", InputFormatGB), 0, 0);
    input->addWidget(SampleRateCB, 0, 1);
    input->addWidget(StereoRB, 1, 0);
    input->addWidget(MonoRB, 1, 1);

    BitRateSettingsGB = new QGroupBox("Quality settings", this);
    QualityCB = new QComboBox(BitRateSettingsGB);
    QualityCB->addItems({"Low", "Normal", "High", "Highest (not recommended!)"});
    auto* qualityLabel = new QLabel("&Quality:", BitRateSettingsGB);
    qualityLabel->setBuddy(QualityCB);
    auto* quality = new QGridLayout(BitRateSettingsGB);
    quality->addWidget(qualityLabel, 0, 0);
    quality->addWidget(QualityCB, 0, 1);
    quality->setColumnStretch(1, 1);

    OKBT = new QPushButton("OK", this);
    OKBT->setDefault(true);
    CancelBT = new QPushButton("Cancel", this);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(OKBT);
    buttons->addWidget(CancelBT);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(InputFormatGB);
    layout->addWidget(BitRateSettingsGB);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(OKBT, &QPushButton::clicked, this, [this] { OKBTClick(); });
    connect(CancelBT, &QPushButton::clicked, this, &QDialog::reject);
}

void TMACSettingsFM::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    OKBT->setFocus();
}

void TMACSettingsFM::FormShow() {
    const TSampleFormat format = *converter.getInputFormat();
    // A rate that is not listed shows as 44100 Hz.
    SampleRateCB->setCurrentIndex(IndexOf(Rates, 7, 5, format.Rate));
    // Both buttons are set so that exactly one is checked; zero channels counts as mono.
    StereoRB->setChecked(format.Channels > 1);
    MonoRB->setChecked(format.Channels < 2);
    const int quality = converter.GetQuality();
    // Values above 3 have no entry and show as High, index 2.
    QualityCB->setCurrentIndex(quality <= 3 ? quality : 2);
    OKBT->setFocus();
}

void TMACSettingsFM::OKBTClick() {
    TSampleFormat format = *converter.getInputFormat();
    // currentIndex is -1 when nothing is selected, and that case takes 44100 Hz.
    format.Rate = Rates[SampleRateCB->currentIndex() >= 0 ? SampleRateCB->currentIndex() : 5];
    format.Channels = StereoRB->isChecked() ? 2 : 1;
    converter.setInputFormat(format);
    // The combo index is the stored quality, from 0 for Low to 3 for Highest.
    converter.SetQuality(static_cast<uint8_t>(QualityCB->currentIndex()));
    accept();
}

// FormShow must run before exec so the controls hold the converter's values; exec blocks until OK
// or Cancel.
void ShowMACSettings(TMACConverter& converter) {
    TMACSettingsFM form(converter);
    form.FormShow();
    form.exec();
}
