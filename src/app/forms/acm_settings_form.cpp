/*
 * Edits the WAVE converter's input rate and channels together with its destination codec format,
 * which must be chosen for that exact input. The dialog keeps its own copy of the destination
 * format in workingFormat, along with the rate index and channel count it was chosen for. FormShow
 * loads these from the converter, CodecSettingsBTClick replaces them through ChooseFormat, and
 * OKBTClick writes the input and the destination back. OK is enabled only while the rate list and
 * radio buttons still match the working format, so any change to the input forces a new codec
 * choice.
 */
#include "app/forms/acm_settings_form.h"

#include <QVBoxLayout>

#include <cstring>

#include "app/forms/acm_format_chooser.h"
#include "app/forms/settings_form_parts.h"
#include "encoders/acm_converter.h"

const int TACMSettingsFM::Rates[7] = {8000, 11025, 16000, 22050, 32000, 44100, 48000};

TACMSettingsFM::TACMSettingsFM(TACMConverter& c, QWidget* parent)
    : QDialog(parent),
      ChooseFormat([](const TAcmFormat& source, uint8_t* buffer, int size) {
          return AcmFormatChoose("Select a destination format", source, buffer, size);
      }),
      converter(c),
      workingFormat(std::make_unique<uint8_t[]>(static_cast<size_t>(c.MaxFormatSize()))) {
    setObjectName("ACMSettingsFM");
    setWindowTitle("ACM Settings");

    const TInputFormatGroup input = MakeInputFormatGroup(this, Rates, 7);
    InputFormatGB = input.Group;
    SampleRateCB = input.SampleRate;
    StereoRB = input.Stereo;
    MonoRB = input.Mono;

    CodecSettingsGB = new QGroupBox("Codec settings", this);
    CodecSettingsBT = new QPushButton("Codec settings...", CodecSettingsGB);
    CodecHintLB = new QLabel(
        "If you change the input settings, you MUST also change the codec settings, since the available "
        "codecs depend on the input format.",
        CodecSettingsGB);
    CodecHintLB->setAlignment(Qt::AlignCenter);
    CodecHintLB->setWordWrap(true);
    CodecHintLB->setFixedWidth(260);
    auto* codec = new QVBoxLayout(CodecSettingsGB);
    codec->addWidget(CodecSettingsBT, 0, Qt::AlignHCenter);
    codec->addWidget(CodecHintLB);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(InputFormatGB);
    layout->addWidget(CodecSettingsGB);
    const TDialogButtons buttons = AddDialogButtons(this, layout);
    OKBT = buttons.OK;
    CancelBT = buttons.Cancel;

    connect(OKBT, &QPushButton::clicked, this, [this] { OKBTClick(); });
    connect(CodecSettingsBT, &QPushButton::clicked, this, [this] { CodecSettingsBTClick(); });
    connect(SampleRateCB, qOverload<int>(&QComboBox::currentIndexChanged), this,
            [this] { UpdateOKButton(); });
    connect(StereoRB, &QRadioButton::toggled, this, [this] { UpdateOKButton(); });
}

void TACMSettingsFM::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (OKBT->isEnabled())
        OKBT->setFocus();
}

bool TACMSettingsFM::FormatMatchesSelection() const {
    // Mono and stereo are compared with the stored count, so a channel count other than 1 or 2
    // never matches.
    return SampleRateCB->currentIndex() == workingRateIndex &&
           ((StereoRB->isChecked() && workingChannels == 2) || (MonoRB->isChecked() && workingChannels == 1));
}

void TACMSettingsFM::UpdateOKButton() {
    OKBT->setEnabled(FormatMatchesSelection());
}

void TACMSettingsFM::FormShow() {
    std::memcpy(workingFormat.get(), converter.OutputWaveFormat(),
                static_cast<size_t>(converter.MaxFormatSize()));
    const TSampleFormat& format = *converter.getInputFormat();
    workingRateIndex = IndexOf(Rates, 7, -1, format.Rate);
    // A rate outside Rates leaves workingRateIndex at -1 while the list shows 44100 (index 5). For
    // example, a 96000 input opens with OK disabled until a codec format is chosen for the
    // settings shown.
    SampleRateCB->setCurrentIndex(workingRateIndex >= 0 ? workingRateIndex : 5);
    workingChannels = format.Channels;
    if (format.Channels > 1)
        StereoRB->setChecked(true);
    if (format.Channels < 2)
        MonoRB->setChecked(true);
    UpdateOKButton();
    if (OKBT->isEnabled())
        OKBT->setFocus();
}

void TACMSettingsFM::CodecSettingsBTClick() {
    const int size = converter.MaxFormatSize();
    const TSampleFormat& format = *converter.getInputFormat();
    const TAcmFormat source =
        PcmAcmFormat(static_cast<uint32_t>(Rates[SampleRateCB->currentIndex()]),
                     static_cast<uint16_t>(format.BitsPerSample), MonoRB->isChecked() ? 1 : 2);
    auto buffer = std::make_unique<uint8_t[]>(static_cast<size_t>(size));
    // The chooser opens on the working format only when that format was made for this rate and
    // channel count; otherwise the buffer is seeded with the PCM source itself.
    if (FormatMatchesSelection())
        std::memcpy(buffer.get(), workingFormat.get(), static_cast<size_t>(size));
    else
        source.ToBytes(buffer.get());
    // The form is disabled while the chooser runs modally, and it takes back activation and focus
    // afterwards.
    setEnabled(false);
    // An empty ChooseFormat counts as a cancel.
    const bool chosen = ChooseFormat && ChooseFormat(source, buffer.get(), size);
    setEnabled(true);
    if (chosen) {
        std::memcpy(workingFormat.get(), buffer.get(), static_cast<size_t>(size));
        // The new format is tied to the selection it was chosen for, which keeps
        // FormatMatchesSelection true until the user changes the rate or channels.
        workingRateIndex = SampleRateCB->currentIndex();
        workingChannels = StereoRB->isChecked() ? 2 : 1;
    }
    activateWindow();
    setFocus();
    UpdateOKButton();
}

void TACMSettingsFM::OKBTClick() {
    TSampleFormat format = *converter.getInputFormat();
    format.Rate = Rates[SampleRateCB->currentIndex()];
    format.Channels = StereoRB->isChecked() ? 2 : 1;
    // The input format is written first, then the destination format, both taken from the
    // selection that OK was enabled for.
    converter.setInputFormat(format);
    std::memcpy(converter.OutputWaveFormat(), workingFormat.get(),
                static_cast<size_t>(converter.MaxFormatSize()));
    done(QDialog::Accepted);
}

void ShowACMSettings(TACMConverter& converter) {
    TACMSettingsFM form(converter);
    form.FormShow();
    form.exec();
}
