#include "app/forms/settings_form_parts.h"

#include <QComboBox>
#include <QDialog>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpacerItem>

int IndexOf(const int* values, int count, int defaultIndex, int value) {
    for (int i = 0; i < count; ++i) {
        if (values[i] == value)
            return i;
    }
    return defaultIndex;
}

void KeepRoom(QWidget* widget) {
    QSizePolicy policy = widget->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    widget->setSizePolicy(policy);
}

TInputFormatGroup MakeInputFormatGroup(QWidget* dialog, const int* rates, int count) {
    TInputFormatGroup g{};
    g.Group = new QGroupBox("Input format", dialog);
    g.SampleRate = new QComboBox(g.Group);
    for (int i = 0; i < count; ++i)
        g.SampleRate->addItem(QString::number(rates[i]) + " Hz");
    g.Stereo = new QRadioButton("Stereo", g.Group);
    g.Mono = new QRadioButton("Mono", g.Group);
    g.Stereo->setChecked(true);
    auto* input = new QGridLayout(g.Group);
    g.SampleRateLabel = new QLabel("Sample rate:", g.Group);
    // Tied to its list, so a screen reader names the list by its caption.
    g.SampleRateLabel->setBuddy(g.SampleRate);
    g.SampleRate->setAccessibleName("Sample rate");
    input->addWidget(g.SampleRateLabel, 0, 0);
    input->addWidget(g.SampleRate, 0, 1);
    input->addWidget(g.Stereo, 1, 0);
    input->addWidget(g.Mono, 1, 1);
    return g;
}

namespace {

// The icon, the close button and the margins of a title bar, about.
const int kTitleBarRoom = 110;

}  // namespace

TDialogButtons AddDialogButtons(QDialog* dialog, QBoxLayout* layout) {
    TDialogButtons b{};
    b.OK = new QPushButton("OK", dialog);
    b.OK->setDefault(true);
    b.Cancel = new QPushButton("Cancel", dialog);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(b.OK);
    row->addWidget(b.Cancel);
    layout->addLayout(row);
    // The title bar shows the whole caption: window managers draw it bold, beside the window's
    // icon and its buttons.
    QFont title = dialog->font();
    title.setBold(true);
    const int captionRoom = QFontMetrics(title).horizontalAdvance(dialog->windowTitle()) + kTitleBarRoom;
    layout->addItem(new QSpacerItem(captionRoom, 0, QSizePolicy::Minimum, QSizePolicy::Minimum));
    layout->setSizeConstraint(QLayout::SetFixedSize);
    QObject::connect(b.Cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    return b;
}
