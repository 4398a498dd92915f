// Pieces the encoder settings dialogs share: the input format group and the OK/Cancel row.
#pragma once

class QBoxLayout;
class QComboBox;
class QDialog;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QWidget;

// The position of value in values, or defaultIndex where it is not there.
int IndexOf(const int* values, int count, int defaultIndex, int value);

// A hidden group or panel keeps its room, so the dialog never changes size or jumps.
void KeepRoom(QWidget* widget);

struct TInputFormatGroup {
    QGroupBox* Group;
    QComboBox* SampleRate;
    QRadioButton* Stereo;
    QRadioButton* Mono;
    QLabel* SampleRateLabel;
};

// The "Input format" group: a list of the rates (in Hz) and stereo or mono, stereo checked.
TInputFormatGroup MakeInputFormatGroup(QWidget* dialog, const int* rates, int count);

struct TDialogButtons {
    QPushButton* OK;
    QPushButton* Cancel;
};

// Adds OK (the default) and Cancel at the right below what the layout holds; Cancel closes the
// dialog. The dialog keeps the size its contents and its caption (set before) need.
TDialogButtons AddDialogButtons(QDialog* dialog, QBoxLayout* layout);
