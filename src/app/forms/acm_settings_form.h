// The WAVE converter's settings dialog: the input format, and the destination format through the
// codec manager's chooser.
#pragma once

#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

#include <cstdint>
#include <functional>
#include <memory>

#include "encoders/acm/acm_format.h"

class TACMConverter;

class TACMSettingsFM : public QDialog {
    Q_OBJECT

  public:
    explicit TACMSettingsFM(TACMConverter& converter, QWidget* parent = nullptr);

    void FormShow();
    void OKBTClick();
    void CodecSettingsBTClick();
    // The destination format being edited belongs to the selected rate and channels.
    bool FormatMatchesSelection() const;
    void UpdateOKButton();
    const uint8_t* WorkingFormat() const { return workingFormat.get(); }

    QGroupBox* InputFormatGB;
    QComboBox* SampleRateCB;
    QRadioButton* StereoRB;
    QRadioButton* MonoRB;
    QGroupBox* CodecSettingsGB;
    QPushButton* CodecSettingsBT;
    QLabel* CodecHintLB;
    QPushButton* OKBT;
    QPushButton* CancelBT;

    static const int Rates[7];

    // The format chooser: source format, the buffer that holds the format to open on and receives
    // the chosen one, its size; true when the user confirmed. Tests put a stand-in here.
    std::function<bool(const TAcmFormat& source, uint8_t* buffer, int size)> ChooseFormat;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    TACMConverter& converter;
    std::unique_ptr<uint8_t[]> workingFormat;
    // The rate index (-1 for a rate outside the list) and channels the working format was chosen for.
    int workingRateIndex = -1;
    int workingChannels = 2;
};

// Shows the dialog for the converter; registered as its Configure dialog.
void ShowACMSettings(TACMConverter& converter);
