// The FLAC settings dialog: input format, compression level and verification.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>

class TFlacConverter;

class TFlacSettingsFM : public QDialog {
    Q_OBJECT

  public:
    explicit TFlacSettingsFM(TFlacConverter& converter, QWidget* parent = nullptr);

    void FormShow();
    void OKBTClick();

    QGroupBox* InputFormatGB;
    QComboBox* SampleRateCB;
    QRadioButton* StereoRB;
    QRadioButton* MonoRB;
    QGroupBox* CompressionGB;
    QComboBox* LevelCB;
    QCheckBox* VerifyCB;
    QPushButton* OKBT;
    QPushButton* CancelBT;

    static const int Rates[8];

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    TFlacConverter& converter;
};

// Shows the dialog for the converter; registered as its Configure dialog.
void ShowFlacSettings(TFlacConverter& converter);
