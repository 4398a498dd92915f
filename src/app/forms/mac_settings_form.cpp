/*
 * Builds a settings dialog for a TMACConverter and moves the input format and quality level
 * between the converter and its controls. ShowMACSettings creates the dialog on the stack,
 * FormShow loads the sample rate, channel count and quality, and exec runs it modally. Only
 * OKBTClick writes back, so Cancel changes nothing. The quality list's index is the value passed
 * to SetQuality.
 */
#include "app/forms/mac_settings_form.h"

#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/forms/settings_form_parts.h"
#include "encoders/mac_converter.h"

// Sample rates in Hz; index 5, 44100, is used when the list has no selection.
const int TMACSettingsFM::Rates[7] = {8000, 11025, 16000, 22050, 32000, 44100, 48000};

TMACSettingsFM::TMACSettingsFM(TMACConverter& c, QWidget* parent) : QDialog(parent), converter(c) {
    setObjectName("MACSettingsFM");
    setWindowTitle("Monkey's Audio Settings");

    const TInputFormatGroup input = MakeInputFormatGroup(this, Rates, 7);
    InputFormatGB = input.Group;
    SampleRateCB = input.SampleRate;
    StereoRB = input.Stereo;
    MonoRB = input.Mono;

    BitRateSettingsGB = new QGroupBox("Quality settings", this);
    QualityCB = new QComboBox(BitRateSettingsGB);
    QualityCB->addItems({"Low", "Normal", "High", "Highest (not recommended!)"});
    auto* qualityLabel = new QLabel("&Quality:", BitRateSettingsGB);
    qualityLabel->setBuddy(QualityCB);
    auto* quality = new QGridLayout(BitRateSettingsGB);
    quality->addWidget(qualityLabel, 0, 0);
    quality->addWidget(QualityCB, 0, 1);
    quality->setColumnStretch(1, 1);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(InputFormatGB);
    layout->addWidget(BitRateSettingsGB);
    const TDialogButtons buttons = AddDialogButtons(this, layout);
    OKBT = buttons.OK;
    CancelBT = buttons.Cancel;

    connect(OKBT, &QPushButton::clicked, this, [this] { OKBTClick(); });
}

void TMACSettingsFM::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    OKBT->setFocus();
}

void TMACSettingsFM::FormShow() {
    const TSampleFormat format = *converter.getInputFormat();
    SampleRateCB->setCurrentIndex(IndexOf(Rates, 7, 5, format.Rate));
    // A channel count above 1 shows as stereo, and 1 or 0 shows as mono.
    StereoRB->setChecked(format.Channels > 1);
    MonoRB->setChecked(format.Channels < 2);
    const int quality = converter.GetQuality();
    // A quality above 3 has no item, so it shows as index 2, "High".
    QualityCB->setCurrentIndex(quality <= 3 ? quality : 2);
    OKBT->setFocus();
}

void TMACSettingsFM::OKBTClick() {
    TSampleFormat format = *converter.getInputFormat();
    // With an empty selection, index 5 (44100 Hz) is stored.
    format.Rate = Rates[SampleRateCB->currentIndex() >= 0 ? SampleRateCB->currentIndex() : 5];
    format.Channels = StereoRB->isChecked() ? 2 : 1;
    converter.setInputFormat(format);
    // The list index is the quality: 0 for Low up to 3 for the highest.
    converter.SetQuality(static_cast<uint8_t>(QualityCB->currentIndex()));
    accept();
}

void ShowMACSettings(TMACConverter& converter) {
    TMACSettingsFM form(converter);
    form.FormShow();
    form.exec();
}
