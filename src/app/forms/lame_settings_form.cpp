/*
 * Builds the MP3 settings dialog and moves values between its controls and a TLAMEConverter.
 * ShowLAMESettings creates the dialog on the stack, FormShow copies the converter's mode, presets,
 * bit rates, input format and frame flags into the controls, and exec runs it modally. Only
 * OKBTClick writes back, so Cancel leaves the converter unchanged. The small maps turn a list
 * index into the value stored in the converter, and every bit-rate list is filled from BitRates,
 * so a list index is an index into that table. While the dialog is open, the handlers keep the
 * custom panels, the mono bit-rate cap and the rule that the VBR minimum stays at or below the
 * maximum in step with the user's choices.
 */
#include "app/forms/lame_settings_form.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/forms/settings_form_parts.h"
#include "encoders/lame_converter.h"

namespace {

// Index of the bit-rate lists that stands for 192 kbit/s, the most a mono recording gets.
constexpr int kMonoLimit = 10;
// Maps a list index to the stored CBRPreset: the first item stores 1 and "Custom..." stores 0, so
// a stored 0 selects the custom panel.
const int kCBRPresets[2] = {1, 0};                    // "Insane", "Custom..."
// Items 0 to 6 store presets 1 to 7 and "Custom..." stores 0; the list's item order must match
// this array.
const int kVBRPresets[8] = {1, 2, 3, 4, 5, 6, 7, 0};  // Medium ... R3mix, "Custom..."
const int kQualities[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};

// The map's value at the list's selection; an empty selection counts as the first item.
int ValueAt(const int* values, const QComboBox* list) {
    // values needs at least as many entries as the list has items; for example, CBRRateCB at index
    // 10 yields BitRates[10] = 192.
    return values[list->currentIndex() < 0 ? 0 : list->currentIndex()];
}

// Adds one item per BitRates entry in table order, so index i of the returned list stands for
// BitRates[i].
QComboBox* RateList(QWidget* parent) {
    auto* list = new QComboBox(parent);
    for (int rate : TLAMESettingsFM::BitRates)
        list->addItem(QString::number(rate));
    return list;
}

QLabel* Caption(const char* text, QWidget* buddy, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setBuddy(buddy);
    return label;
}

}  // namespace

// The rates are in kbit/s and ascending, so comparing list indexes compares rates, as the VBR
// minimum and maximum handlers do.
const int TLAMESettingsFM::BitRates[14] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
const int TLAMESettingsFM::SampleRates[9] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};

// Builds the controls only; FormShow loads the values later, so the choices set here (CBR checked,
// first items selected) hold only until then.
TLAMESettingsFM::TLAMESettingsFM(TLAMEConverter& c, QWidget* parent) : QDialog(parent), converter(c) {
    setObjectName("LAMESettingsFM");
    setWindowTitle("LAME Settings");

    const TInputFormatGroup input = MakeInputFormatGroup(this, SampleRates, 9);
    InputFormatGB = input.Group;
    SampleRateCB = input.SampleRate;
    StereoRB = input.Stereo;
    MonoRB = input.Mono;
    // The caption comes back from MakeInputFormatGroup on its own; making the list its buddy lets
    // the caption's mnemonic focus the list.
    input.SampleRateLabel->setBuddy(SampleRateCB);

    BitRateTypeGB = new QGroupBox("Bit Rate", this);
    CBRRB = new QRadioButton("&CBR", BitRateTypeGB);
    CBRRB->setToolTip("Constant bit rate");
    VBRRB = new QRadioButton("&VBR", BitRateTypeGB);
    VBRRB->setToolTip("Variable bit rate");
    ABRRB = new QRadioButton("&ABR", BitRateTypeGB);
    ABRRB->setToolTip("Average bit rate");
    CBRRB->setChecked(true);
    auto* type = new QHBoxLayout(BitRateTypeGB);
    type->addWidget(CBRRB);
    type->addWidget(VBRRB);
    type->addWidget(ABRRB);

    CBRSettingsGB = new QGroupBox("Quality settings", this);
    CBRPresetCB = new QComboBox(CBRSettingsGB);
    CBRPresetCB->addItems({"Insane", "Custom..."});
    CBRCustomPL = new QFrame(CBRSettingsGB);
    CBRRateCB = RateList(CBRCustomPL);
    auto* cbrCustom = new QGridLayout(CBRCustomPL);
    cbrCustom->setContentsMargins(0, 0, 0, 0);
    cbrCustom->addWidget(Caption("&Bit rate:", CBRRateCB, CBRCustomPL), 0, 0);
    cbrCustom->addWidget(CBRRateCB, 0, 1);
    auto* cbr = new QGridLayout(CBRSettingsGB);
    cbr->addWidget(Caption("&Preset:", CBRPresetCB, CBRSettingsGB), 0, 0);
    cbr->addWidget(CBRPresetCB, 0, 1);
    cbr->addWidget(CBRCustomPL, 1, 0, 1, 2);
    cbr->setRowStretch(2, 1);

    VBRSettingsGB = new QGroupBox("Quality settings", this);
    VBRPresetCB = new QComboBox(VBRSettingsGB);
    VBRPresetCB->addItems({"Medium", "Standard", "Extreme", "Fast Medium", "Fast Standard", "Fast Extreme",
                           "R3mix", "Custom..."});
    VBRCustomPL = new QFrame(VBRSettingsGB);
    VBRQualityCB = new QComboBox(VBRCustomPL);
    // Ten items, 0 to 9, so a list index equals the quality that kQualities maps it to.
    VBRQualityCB->addItem("0 (lowest)");
    for (int q = 1; q <= 8; ++q)
        VBRQualityCB->addItem(QString::number(q));
    VBRQualityCB->addItem("9 (highest)");
    VBRQualityCB->setMaxVisibleItems(10);
    VBRMinRateCB = RateList(VBRCustomPL);
    VBRMaxRateCB = RateList(VBRCustomPL);
    auto* vbrCustom = new QGridLayout(VBRCustomPL);
    vbrCustom->setContentsMargins(0, 0, 0, 0);
    vbrCustom->addWidget(Caption("Encoding &quality:", VBRQualityCB, VBRCustomPL), 0, 0);
    vbrCustom->addWidget(VBRQualityCB, 0, 1);
    vbrCustom->addWidget(Caption("Mi&nimum bit rate:", VBRMinRateCB, VBRCustomPL), 1, 0);
    vbrCustom->addWidget(VBRMinRateCB, 1, 1);
    vbrCustom->addWidget(Caption("Ma&ximum bit rate:", VBRMaxRateCB, VBRCustomPL), 2, 0);
    vbrCustom->addWidget(VBRMaxRateCB, 2, 1);
    VBRJointStereoCB = new QCheckBox("&Joint stereo", VBRSettingsGB);
    auto* vbr = new QGridLayout(VBRSettingsGB);
    vbr->addWidget(Caption("&Preset:", VBRPresetCB, VBRSettingsGB), 0, 0);
    vbr->addWidget(VBRPresetCB, 0, 1);
    vbr->addWidget(VBRCustomPL, 1, 0, 1, 2);
    vbr->addWidget(VBRJointStereoCB, 2, 0, 1, 2);
    vbr->setRowStretch(3, 1);

    ABRSettingsGB = new QGroupBox("Quality settings", this);
    ABRRateCB = RateList(ABRSettingsGB);
    auto* abr = new QGridLayout(ABRSettingsGB);
    abr->addWidget(Caption("Avera&ge bit rate:", ABRRateCB, ABRSettingsGB), 0, 0);
    abr->addWidget(ABRRateCB, 0, 1);
    abr->setRowStretch(1, 1);

    // The three settings groups share one place; only the one of the chosen mode shows.
    auto* settings = new QGridLayout;
    for (QGroupBox* group : {CBRSettingsGB, VBRSettingsGB, ABRSettingsGB}) {
        KeepRoom(group);
        settings->addWidget(group, 0, 0);
    }
    KeepRoom(CBRCustomPL);
    KeepRoom(VBRCustomPL);
    // CBR is checked above, so its group stays visible until FormShow checks the converter's mode.
    VBRSettingsGB->hide();
    ABRSettingsGB->hide();

    AdditionalGB = new QGroupBox("Additional settings", this);
    CopyrightCB = new QCheckBox("Cop&yrighted", AdditionalGB);
    OriginalCB = new QCheckBox("&Original", AdditionalGB);
    PrivateCB = new QCheckBox("Priva&te", AdditionalGB);
    CRCCB = new QCheckBox("Include C&RC", AdditionalGB);
    auto* additional = new QGridLayout(AdditionalGB);
    additional->addWidget(CopyrightCB, 0, 0);
    additional->addWidget(OriginalCB, 0, 1);
    additional->addWidget(PrivateCB, 1, 0);
    additional->addWidget(CRCCB, 1, 1);

    auto* top = new QHBoxLayout;
    top->addWidget(InputFormatGB);
    top->addWidget(BitRateTypeGB);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(settings);
    layout->addWidget(AdditionalGB);
    const TDialogButtons buttons = AddDialogButtons(this, layout);
    OKBT = buttons.OK;
    CancelBT = buttons.Cancel;

    // Only OK is connected here; OKBTClick is the single place that writes to the converter.
    connect(OKBT, &QPushButton::clicked, this, [this] { OKBTClick(); });
    // toggled fires for the button turned off as well as the one turned on; BitRateRadioBoxClick
    // reads all three states, so running it twice per switch gives the same result.
    for (QRadioButton* button : {CBRRB, VBRRB, ABRRB})
        connect(button, &QRadioButton::toggled, this, [this] { BitRateRadioBoxClick(); });
    connect(StereoRB, &QRadioButton::toggled, this, [this] { MonoStereoRBClick(); });
    // Lists react to the user's choices only, as setting them from the converter must not.
    connect(CBRPresetCB, &QComboBox::activated, this, [this] { CBRPresetCBChange(); });
    connect(VBRPresetCB, &QComboBox::activated, this, [this] { VBRPresetCBChange(); });
    connect(CBRRateCB, &QComboBox::activated, this, [this] { CBRRateCBChange(); });
    connect(VBRMinRateCB, &QComboBox::activated, this, [this] { VBRMinRateCBChange(); });
    connect(VBRMaxRateCB, &QComboBox::activated, this, [this] { VBRMaxRateCBChange(); });
}

void TLAMESettingsFM::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    OKBT->setFocus();
}

// The custom panel of each mode shows only while the last item of its preset list, "Custom...", is
// selected; for example, VBRPresetCB at index 7 of 8 shows VBRCustomPL.
void TLAMESettingsFM::UpdatePanels() {
    CBRCustomPL->setVisible(CBRPresetCB->currentIndex() == CBRPresetCB->count() - 1);
    VBRCustomPL->setVisible(VBRPresetCB->currentIndex() == VBRPresetCB->count() - 1);
    VBRJointStereoCB->setEnabled(StereoRB->isChecked());
}

// With Mono checked, the CBR rate and the VBR minimum are lowered to 192 kbit/s when above it; for
// example, 320 (index 13) becomes 192. Lowering the minimum keeps it at or below the maximum.
void TLAMESettingsFM::LimitMonoRates() {
    if (!MonoRB->isChecked())
        return;
    if (CBRRateCB->currentIndex() > kMonoLimit)
        CBRRateCB->setCurrentIndex(kMonoLimit);
    if (VBRMinRateCB->currentIndex() > kMonoLimit)
        VBRMinRateCB->setCurrentIndex(kMonoLimit);
}

// Order matters: the mode is set first so the right group shows, the maximum is raised only after
// both VBR rates are loaded, and the mono cap and panels come last, once the channels and presets
// are in place.
void TLAMESettingsFM::FormShow() {
    CBRRB->setChecked(converter.Mode == TLAMEConverter::kCBR);
    VBRRB->setChecked(converter.Mode == TLAMEConverter::kVBR);
    ABRRB->setChecked(converter.Mode == TLAMEConverter::kABR);
    BitRateRadioBoxClick();
    // Each IndexOf call gets the map, its length and an index into the same table (10 is 192
    // kbit/s, 9 is 160 kbit/s, 7 is 44100 Hz).
    CBRPresetCB->setCurrentIndex(IndexOf(kCBRPresets, 2, 1, converter.CBRPreset));
    CBRRateCB->setCurrentIndex(IndexOf(BitRates, 14, 10, converter.CBRBitRate));
    VBRPresetCB->setCurrentIndex(IndexOf(kVBRPresets, 8, 1, converter.VBRPreset));
    VBRQualityCB->setCurrentIndex(IndexOf(kQualities, 10, 5, converter.VBRQuality));
    VBRMinRateCB->setCurrentIndex(IndexOf(BitRates, 14, 9, converter.VBRMinBitRate));
    VBRMaxRateCB->setCurrentIndex(IndexOf(BitRates, 14, 10, converter.VBRMaxBitRate));
    ABRRateCB->setCurrentIndex(IndexOf(BitRates, 14, 10, converter.ABRBitRate));
    const TSampleFormat format = *converter.getInputFormat();
    SampleRateCB->setCurrentIndex(IndexOf(SampleRates, 9, 7, format.Rate));
    VBRJointStereoCB->setChecked(converter.VBRJointStereo);
    // A stored maximum below the minimum is shown raised to the minimum; for example, a minimum of
    // 160 and a maximum of 128 both show 160.
    if (VBRMaxRateCB->currentIndex() < VBRMinRateCB->currentIndex())
        VBRMaxRateCB->setCurrentIndex(VBRMinRateCB->currentIndex());
    StereoRB->setChecked(format.Channels != 1);
    MonoRB->setChecked(format.Channels == 1);
    CopyrightCB->setChecked(converter.Copyright);
    OriginalCB->setChecked(converter.Original);
    PrivateCB->setChecked(converter.Private);
    CRCCB->setChecked(converter.CRC);
    LimitMonoRates();
    UpdatePanels();
    OKBT->setFocus();
}

void TLAMESettingsFM::BitRateRadioBoxClick() {
    CBRSettingsGB->setVisible(CBRRB->isChecked());
    VBRSettingsGB->setVisible(VBRRB->isChecked());
    ABRSettingsGB->setVisible(ABRRB->isChecked());
    UpdatePanels();
}

void TLAMESettingsFM::CBRPresetCBChange() {
    UpdatePanels();
}

void TLAMESettingsFM::VBRPresetCBChange() {
    UpdatePanels();
}

void TLAMESettingsFM::CBRRateCBChange() {
    LimitMonoRates();
}

// The minimum is capped for mono first; then a lower maximum is raised to it. For example, with
// Stereo, choosing a 256 minimum with a 224 maximum sets the maximum to 256.
void TLAMESettingsFM::VBRMinRateCBChange() {
    LimitMonoRates();
    if (VBRMaxRateCB->currentIndex() < VBRMinRateCB->currentIndex())
        VBRMaxRateCB->setCurrentIndex(VBRMinRateCB->currentIndex());
}

// A maximum chosen below the minimum pulls the minimum down to it; for example, a 128 maximum with
// a 160 minimum sets the minimum to 128.
void TLAMESettingsFM::VBRMaxRateCBChange() {
    if (VBRMaxRateCB->currentIndex() < VBRMinRateCB->currentIndex())
        VBRMinRateCB->setCurrentIndex(VBRMaxRateCB->currentIndex());
}

void TLAMESettingsFM::MonoStereoRBClick() {
    UpdatePanels();
    LimitMonoRates();
}

// The converter's format is copied so that fields the dialog does not show keep their values. The
// settings of every mode are stored, not only those of the checked mode, and CBR is stored when
// neither VBR nor ABR is checked.
void TLAMESettingsFM::OKBTClick() {
    TSampleFormat format = *converter.getInputFormat();
    format.Rate = ValueAt(SampleRates, SampleRateCB);
    format.Channels = MonoRB->isChecked() ? 1 : 2;
    converter.setInputFormat(format);
    converter.Mode = VBRRB->isChecked()   ? TLAMEConverter::kVBR
                     : ABRRB->isChecked() ? TLAMEConverter::kABR
                                          : TLAMEConverter::kCBR;
    converter.CBRPreset = static_cast<uint8_t>(ValueAt(kCBRPresets, CBRPresetCB));
    converter.CBRBitRate = ValueAt(BitRates, CBRRateCB);
    converter.VBRPreset = static_cast<uint8_t>(ValueAt(kVBRPresets, VBRPresetCB));
    converter.VBRQuality = ValueAt(kQualities, VBRQualityCB);
    converter.VBRMinBitRate = ValueAt(BitRates, VBRMinRateCB);
    converter.VBRMaxBitRate = ValueAt(BitRates, VBRMaxRateCB);
    converter.VBRJointStereo = VBRJointStereoCB->isChecked();
    converter.ABRBitRate = ValueAt(BitRates, ABRRateCB);
    converter.Copyright = CopyrightCB->isChecked();
    converter.Original = OriginalCB->isChecked();
    converter.Private = PrivateCB->isChecked();
    converter.CRC = CRCCB->isChecked();
    accept();
}

// The dialog has no parent; FormShow loads it before exec blocks, and it is destroyed on return
// whether OK or Cancel closed it.
void ShowLAMESettings(TLAMEConverter& converter) {
    TLAMESettingsFM form(converter);
    form.FormShow();
    form.exec();
}
