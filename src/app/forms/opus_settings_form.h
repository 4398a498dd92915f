// The Opus settings dialog: input format, bit rate, application, complexity and rate control.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>

class TOpusConverter;

class TOpusSettingsFM : public QDialog {
    Q_OBJECT

  public:
    explicit TOpusSettingsFM(TOpusConverter& converter, QWidget* parent = nullptr);

    void FormShow();
    void OKBTClick();

    QGroupBox* InputFormatGB;
    QComboBox* SampleRateCB;
    QRadioButton* StereoRB;
    QRadioButton* MonoRB;
    QGroupBox* EncodingGB;
    QCheckBox* AutoBitrateCB;
    QSpinBox* BitrateUD;
    QComboBox* ApplicationCB;
    QComboBox* ComplexityCB;
    QComboBox* RateControlCB;
    QPushButton* OKBT;
    QPushButton* CancelBT;

    static const int Rates[8];

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    TOpusConverter& converter;
};

// Shows the dialog for the converter; registered as its Configure dialog.
void ShowOpusSettings(TOpusConverter& converter);
