/*
 * Builds the Opus settings dialog from the shared input-format group, an encoding group and the
 * shared OK/Cancel row, and moves values between its widgets and the converter. ShowOpusSettings
 * runs the cycle. FormShow loads the converter's rate, channels, bit rate, application, complexity
 * and rate control, clamping stored values that no list can show. OKBTClick runs only on OK,
 * writes the values back and accepts. Automatic bit rate is stored as 0, and any stored bit rate
 * outside the spin box's range reads back as automatic.
 */
#include "app/forms/opus_settings_form.h"

#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/forms/settings_form_parts.h"
#include "encoders/opus_converter.h"

// Rates Opus itself works at, and the common ones libopusenc resamples from.
const int TOpusSettingsFM::Rates[8] = {8000, 12000, 16000, 22050, 24000, 32000, 44100, 48000};

namespace {

// Index 7 is 48000 Hz, used when the converter's rate is not in Rates or when no rate is selected.
constexpr int kDefaultRateIndex = 7;

QLabel* Caption(const QString& text, QWidget* buddy, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setBuddy(buddy);
    return label;
}

}  // namespace

TOpusSettingsFM::TOpusSettingsFM(TOpusConverter& c, QWidget* parent) : QDialog(parent), converter(c) {
    setObjectName("OpusSettingsFM");
    setWindowTitle("Opus Settings");

    const TInputFormatGroup input = MakeInputFormatGroup(this, Rates, 8);
    InputFormatGB = input.Group;
    SampleRateCB = input.SampleRate;
    StereoRB = input.Stereo;
    MonoRB = input.Mono;

    EncodingGB = new QGroupBox("Encoding", this);
    AutoBitrateCB = new QCheckBox("&Automatic bit rate (64 kbit/s stereo, 32 kbit/s mono)", EncodingGB);
    BitrateUD = new QSpinBox(EncodingGB);
    BitrateUD->setRange(TOpusConverter::kMinBitrate, TOpusConverter::kMaxBitrate);
    BitrateUD->setSuffix(" kbit/s");
    ApplicationCB = new QComboBox(EncodingGB);
    ApplicationCB->addItems({"Audio (music and mixed sound)", "Voice (speech)"});
    ComplexityCB = new QComboBox(EncodingGB);
    // Items run from 0 to kMaxComplexity in order, so a list index is the complexity level stored
    // in the converter.
    for (int level = 0; level <= TOpusConverter::kMaxComplexity; ++level) {
        QString item = QString::number(level);
        if (level == 0)
            item += " (fastest)";
        else if (level == TOpusConverter::kMaxComplexity)
            item += " (best, default)";
        ComplexityCB->addItem(item);
    }
    RateControlCB = new QComboBox(EncodingGB);
    // FormShow and OKBTClick use the list index directly as the converter's rate-control value, so
    // these items must stay in this order.
    RateControlCB->addItems({"Variable (VBR)", "Constrained variable (CVBR)", "Constant (CBR)"});
    auto* encoding = new QGridLayout(EncodingGB);
    encoding->addWidget(AutoBitrateCB, 0, 0, 1, 2);
    encoding->addWidget(Caption("&Bit rate:", BitrateUD, EncodingGB), 1, 0);
    encoding->addWidget(BitrateUD, 1, 1);
    encoding->addWidget(Caption("A&pplication:", ApplicationCB, EncodingGB), 2, 0);
    encoding->addWidget(ApplicationCB, 2, 1);
    encoding->addWidget(Caption("&Complexity:", ComplexityCB, EncodingGB), 3, 0);
    encoding->addWidget(ComplexityCB, 3, 1);
    encoding->addWidget(Caption("&Rate control:", RateControlCB, EncodingGB), 4, 0);
    encoding->addWidget(RateControlCB, 4, 1);
    encoding->setColumnStretch(1, 1);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(InputFormatGB);
    layout->addWidget(EncodingGB);
    // The buttons are added after the window title is set, because AddDialogButtons sizes the
    // dialog to fit the caption.
    const TDialogButtons buttons = AddDialogButtons(this, layout);
    OKBT = buttons.OK;
    CancelBT = buttons.Cancel;

    // An automatic bit rate follows the channels; the box shows what that will be.
    auto showAutomatic = [this] {
        // When the box is unchecked it keeps its last value and becomes editable; when checked it
        // is overwritten, for example with kAutomaticBitratePerChannel times 2 for stereo.
        BitrateUD->setEnabled(!AutoBitrateCB->isChecked());
        if (AutoBitrateCB->isChecked()) {
            BitrateUD->setValue(TOpusConverter::kAutomaticBitratePerChannel *
                                (StereoRB->isChecked() ? 2 : 1));
        }
    };
    connect(AutoBitrateCB, &QCheckBox::toggled, this, showAutomatic);
    // Only StereoRB is watched: Stereo and Mono are exclusive buttons in one group, so checking
    // Mono also fires Stereo's toggled signal.
    connect(StereoRB, &QRadioButton::toggled, this, showAutomatic);
    connect(OKBT, &QPushButton::clicked, this, [this] { OKBTClick(); });
}

void TOpusSettingsFM::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    OKBT->setFocus();
}

void TOpusSettingsFM::FormShow() {
    const TSampleFormat format = *converter.getInputFormat();
    SampleRateCB->setCurrentIndex(IndexOf(Rates, 8, kDefaultRateIndex, format.Rate));
    // Any count above one shows as Stereo, so a 6-channel format is shown as Stereo and saved back
    // as 2 channels.
    StereoRB->setChecked(format.Channels > 1);
    MonoRB->setChecked(format.Channels < 2);
    const int32_t bitrate = converter.Bitrate;
    const bool automatic = bitrate < TOpusConverter::kMinBitrate || bitrate > TOpusConverter::kMaxBitrate;
    AutoBitrateCB->setChecked(automatic);
    BitrateUD->setEnabled(!automatic);
    BitrateUD->setValue(
        automatic ? TOpusConverter::kAutomaticBitratePerChannel * (StereoRB->isChecked() ? 2 : 1) : bitrate);
    ApplicationCB->setCurrentIndex(converter.Application == TOpusConverter::kVoice ? 1 : 0);
    const int complexity = converter.Complexity;
    // An out-of-range complexity, say -1, shows kMaxComplexity, the default.
    ComplexityCB->setCurrentIndex(complexity >= 0 && complexity <= TOpusConverter::kMaxComplexity
                                      ? complexity
                                      : TOpusConverter::kMaxComplexity);
    const int control = converter.RateControl;
    RateControlCB->setCurrentIndex(
        control >= TOpusConverter::kVBR && control <= TOpusConverter::kCBR ? control : 0);
    OKBT->setFocus();
}

void TOpusSettingsFM::OKBTClick() {
    TSampleFormat format = *converter.getInputFormat();
    const int rate = SampleRateCB->currentIndex();
    // currentIndex is -1 when nothing is selected, and that falls back to 48000 Hz.
    format.Rate = Rates[rate >= 0 ? rate : kDefaultRateIndex];
    format.Channels = StereoRB->isChecked() ? 2 : 1;
    converter.setInputFormat(format);
    converter.Bitrate = AutoBitrateCB->isChecked() ? 0 : BitrateUD->value();
    converter.Application =
        ApplicationCB->currentIndex() == 1 ? TOpusConverter::kVoice : TOpusConverter::kAudio;
    const int complexity = ComplexityCB->currentIndex();
    converter.Complexity = complexity >= 0 ? complexity : TOpusConverter::kMaxComplexity;
    const int control = RateControlCB->currentIndex();
    converter.RateControl = static_cast<TOpusConverter::TRateControl>(control >= 0 ? control : 0);
    accept();
}

// The dialog is modal and lives on the stack; Cancel only rejects it, so the converter is changed
// only through OKBTClick.
void ShowOpusSettings(TOpusConverter& converter) {
    TOpusSettingsFM form(converter);
    form.FormShow();
    form.exec();
}
