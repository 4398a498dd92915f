// An up-down with its edit whose typed number is brought into a range instead of being refused.
#pragma once

#include <QSpinBox>

class TClampingSpinBox : public QSpinBox {
    Q_OBJECT

  public:
    using QSpinBox::QSpinBox;

    // Where typed numbers are clamped to; the arrows keep the box's own range.
    void SetTypedRange(int minimum, int maximum);

  protected:
    QValidator::State validate(QString& input, int& pos) const override;
    void fixup(QString& input) const override;

  private:
    bool TypedNumber(const QString& input, qlonglong& value) const;

    int typedMinimum = 0;
    int typedMaximum = 99;
};
