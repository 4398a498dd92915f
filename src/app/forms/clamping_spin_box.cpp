#include "app/forms/clamping_spin_box.h"

#include <algorithm>

void TClampingSpinBox::SetTypedRange(int minimum, int maximum) {
    typedMinimum = minimum;
    typedMaximum = maximum;
}

bool TClampingSpinBox::TypedNumber(const QString& input, qlonglong& value) const {
    bool ok = false;
    value = input.trimmed().toLongLong(&ok);
    return ok;
}

QValidator::State TClampingSpinBox::validate(QString& input, int& pos) const {
    // A digit that takes the number past the range would be dropped: 20000 would become 2000.
    // Any number stays as typed until the edit is left, and is clamped then.
    qlonglong value = 0;
    if (TypedNumber(input, value))
        return value >= typedMinimum && value <= typedMaximum ? QValidator::Acceptable
                                                              : QValidator::Intermediate;
    return QSpinBox::validate(input, pos);
}

void TClampingSpinBox::fixup(QString& input) const {
    qlonglong value = 0;
    if (TypedNumber(input, value)) {
        input = QString::number(std::clamp<qlonglong>(value, typedMinimum, typedMaximum));
        return;
    }
    QSpinBox::fixup(input);
}
