// The destination format chooser of the codec manager: format tags and their concrete formats for
// one PCM source.
#pragma once

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>

#include <cstdint>
#include <vector>

#include "encoders/acm/acm_format.h"

class TAcmFormatChooser : public QDialog {
    Q_OBJECT

  public:
    // Opens on initial when the source can be converted to it, else on the first format offered.
    TAcmFormatChooser(const QString& title, const TAcmFormat& source, const TAcmFormat* initial,
                      QWidget* parent = nullptr);

    // The format the attributes list shows, if any.
    bool Selected(TAcmFormat& format) const;
    // Selects a format offered for the source; false when it is not one.
    bool Select(const TAcmFormat& format);

    QLabel* FormatLB;
    QComboBox* FormatCB;
    QLabel* AttributesLB;
    QComboBox* AttributesCB;
    QPushButton* OKBT;
    QPushButton* CancelBT;

  private:
    void FormatCBChange();

    std::vector<TAcmFormat> formats;
};

// Shows the chooser modally. buffer (size bytes) holds the format to open on; when the user confirms,
// it receives the chosen format, zero-filled behind it, and the result is true.
bool AcmFormatChoose(const QString& title, const TAcmFormat& source, uint8_t* buffer, int size);
