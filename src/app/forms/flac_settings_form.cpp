/*
 * Edits the FLAC converter's input rate and channels, its compression level, and whether each
 * frame is verified while encoding. FormShow copies the converter's values into the controls and
 * falls back to defaults for values the lists do not hold. OKBTClick writes every control back to
 * the converter before accepting.
 */
#include "app/forms/flac_settings_form.h"

#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/forms/settings_form_parts.h"
#include "encoders/flac_converter.h"

const int TFlacSettingsFM::Rates[8] = {8000, 11025, 16000, 22050, 32000, 44100, 48000, 96000};

TFlacSettingsFM::TFlacSettingsFM(TFlacConverter& c, QWidget* parent) : QDialog(parent), converter(c) {
    setObjectName("FlacSettingsFM");
    setWindowTitle("FLAC Settings");

    const TInputFormatGroup input = MakeInputFormatGroup(this, Rates, 8);
    InputFormatGB = input.Group;
    SampleRateCB = input.SampleRate;
    StereoRB = input.Stereo;
    MonoRB = input.Mono;

    CompressionGB = new QGroupBox("Compression", this);
    LevelCB = new QComboBox(CompressionGB);
    // Items run from 0 to kMaxLevel in order, so the list index is the level itself.
    for (int level = 0; level <= TFlacConverter::kMaxLevel; ++level) {
        QString item = QString::number(level);
        if (level == 0)
            item += " (fastest)";
        else if (level == 5)
            item += " (default)";
        else if (level == TFlacConverter::kMaxLevel)
            item += " (smallest)";
        LevelCB->addItem(item);
    }
    auto* levelLabel = new QLabel("Compression &level:", CompressionGB);
    levelLabel->setBuddy(LevelCB);
    VerifyCB = new QCheckBox("&Verify each frame while encoding", CompressionGB);
    auto* compression = new QGridLayout(CompressionGB);
    compression->addWidget(levelLabel, 0, 0);
    compression->addWidget(LevelCB, 0, 1);
    compression->addWidget(VerifyCB, 1, 0, 1, 2);
    compression->setColumnStretch(1, 1);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(InputFormatGB);
    layout->addWidget(CompressionGB);
    const TDialogButtons buttons = AddDialogButtons(this, layout);
    OKBT = buttons.OK;
    CancelBT = buttons.Cancel;

    connect(OKBT, &QPushButton::clicked, this, [this] { OKBTClick(); });
}

void TFlacSettingsFM::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    OKBT->setFocus();
}

void TFlacSettingsFM::FormShow() {
    const TSampleFormat format = *converter.getInputFormat();
    // A rate not in Rates shows as 44100 (index 5) and is saved as 44100 on OK.
    SampleRateCB->setCurrentIndex(IndexOf(Rates, 8, 5, format.Rate));
    // Exactly one radio button ends up checked: more than one channel means stereo.
    StereoRB->setChecked(format.Channels > 1);
    MonoRB->setChecked(format.Channels < 2);
    const int level = converter.CompressionLevel;
    // A level outside 0 to kMaxLevel, for example -1, shows as 5.
    LevelCB->setCurrentIndex(level >= 0 && level <= TFlacConverter::kMaxLevel ? level : 5);
    VerifyCB->setChecked(converter.Verify);
    OKBT->setFocus();
}

void TFlacSettingsFM::OKBTClick() {
    TSampleFormat format = *converter.getInputFormat();
    // Index -1, meaning nothing is selected, falls back to 44100, just as -1 for the level below
    // falls back to 5.
    format.Rate = Rates[SampleRateCB->currentIndex() >= 0 ? SampleRateCB->currentIndex() : 5];
    format.Channels = StereoRB->isChecked() ? 2 : 1;
    converter.setInputFormat(format);
    converter.CompressionLevel = LevelCB->currentIndex() >= 0 ? LevelCB->currentIndex() : 5;
    converter.Verify = VerifyCB->isChecked();
    accept();
}

// Changes reach the converter only through OKBTClick.
void ShowFlacSettings(TFlacConverter& converter) {
    TFlacSettingsFM form(converter);
    form.FormShow();
    form.exec();
}
