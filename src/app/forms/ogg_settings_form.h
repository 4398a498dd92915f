// The Ogg Vorbis settings dialog: input format, quality or managed bit rates.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>

class TOggConverter;

// The widgets are public fields, so code outside the dialog can read or set them directly; only
// the change handlers are private.
class TOggSettingsFM : public QDialog {
    Q_OBJECT

  public:
    // The dialog keeps a reference to the converter, so the converter has to outlive the dialog.
    explicit TOggSettingsFM(TOggConverter& converter, QWidget* parent = nullptr);

    void FormShow();
    void FillBitRateLists(int rateIndex, int channels, int minimum, int maximum);
    void OKBTClick();

    QGroupBox* InputFormatGB;
    QComboBox* SampleRateCB;
    QRadioButton* StereoRB;
    QRadioButton* MonoRB;
    QGroupBox* BitRateTypeGB;
    QRadioButton* QualityModeRB;
    QRadioButton* BitRateModeRB;
    QGroupBox* QualitySettingsGB;
    QSlider* QualityTB;
    QLabel* QualityLB;
    QGroupBox* BitRateSettingsGB;
    QComboBox* MinRateCB;
    QLabel* MaxRateLB;
    QComboBox* MaxRateCB;
    QCheckBox* LockBitRatesCB;
    QPushButton* OKBT;
    QPushButton* CancelBT;

    static const int Rates[7];

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void BitRateRadioBoxClick();
    void MinRateCBChange();
    void MaxRateCBChange();
    void LockBitRatesCBClick();
    int SelectedValue(QComboBox* list) const;

    TOggConverter& converter;
    bool Updating = false;
    // These start at 5 and 2, the same pair of values that FillBitRateLists takes as its first two
    // arguments.
    int rateIndex = 5;
    int channels = 2;
};

// Shows the Ogg Vorbis dialog for the converter; registered as its Configure dialog.
void ShowOggSettings(TOggConverter& converter);
