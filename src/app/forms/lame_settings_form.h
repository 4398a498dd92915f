// The MP3 settings dialog: input format, constant, variable or average bit rate, frame flags.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFrame>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>

class TLAMEConverter;

// A modal MP3 settings editor bound to one converter; its controls are public members, created in
// the constructor and owned through their Qt parents.
class TLAMESettingsFM : public QDialog {
    Q_OBJECT

  public:
    // Builds the controls only; FormShow must run before the dialog is shown to load the
    // converter's values.
    explicit TLAMESettingsFM(TLAMEConverter& converter, QWidget* parent = nullptr);

    void FormShow();
    // Writes every control back to the converter and accepts the dialog; nothing else in the
    // dialog changes the converter.
    void OKBTClick();
    // Shows each custom panel only while its list's last item is selected, and enables joint
    // stereo only in stereo.
    void UpdatePanels();
    // Caps the CBR rate and the VBR minimum at 192 kbit/s while Mono is checked.
    void LimitMonoRates();
    // Handlers, named after their controls.
    void BitRateRadioBoxClick();
    void CBRPresetCBChange();
    void VBRPresetCBChange();
    void CBRRateCBChange();
    void VBRMinRateCBChange();
    void VBRMaxRateCBChange();
    void MonoStereoRBClick();

    QGroupBox* InputFormatGB;
    QComboBox* SampleRateCB;
    QRadioButton* StereoRB;
    QRadioButton* MonoRB;
    QGroupBox* BitRateTypeGB;
    QRadioButton* CBRRB;
    QRadioButton* VBRRB;
    QRadioButton* ABRRB;
    QGroupBox* CBRSettingsGB;
    QComboBox* CBRPresetCB;
    QFrame* CBRCustomPL;
    QComboBox* CBRRateCB;
    QGroupBox* VBRSettingsGB;
    QComboBox* VBRPresetCB;
    QFrame* VBRCustomPL;
    QComboBox* VBRQualityCB;
    QComboBox* VBRMinRateCB;
    QComboBox* VBRMaxRateCB;
    QCheckBox* VBRJointStereoCB;
    QGroupBox* ABRSettingsGB;
    QComboBox* ABRRateCB;
    QGroupBox* AdditionalGB;
    QCheckBox* CopyrightCB;
    QCheckBox* OriginalCB;
    QCheckBox* PrivateCB;
    QCheckBox* CRCCB;
    QPushButton* OKBT;
    QPushButton* CancelBT;

    // The rates in kbit/s, index-aligned with every bit-rate list.
    static const int BitRates[14];
    static const int SampleRates[9];

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    // Held by reference, so the converter must outlive the dialog.
    TLAMEConverter& converter;
};

// Shows the MP3 dialog for the converter; registered as its Configure dialog.
void ShowLAMESettings(TLAMEConverter& converter);
