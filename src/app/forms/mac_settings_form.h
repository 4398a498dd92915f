// The Monkey's Audio settings dialog: input format and compression level.
#pragma once

#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>

class TMACConverter;

class TMACSettingsFM : public QDialog {
    Q_OBJECT

  public:
    explicit TMACSettingsFM(TMACConverter& converter, QWidget* parent = nullptr);

    void FormShow();
    void OKBTClick();

    QGroupBox* InputFormatGB;
    QComboBox* SampleRateCB;
    QRadioButton* StereoRB;
    QRadioButton* MonoRB;
    QGroupBox* BitRateSettingsGB;
    QComboBox* QualityCB;
    QPushButton* OKBT;
    QPushButton* CancelBT;

    static const int Rates[7];

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    TMACConverter& converter;
};

// Shows the dialog for the converter; registered as its Configure dialog.
void ShowMACSettings(TMACConverter& converter);
