// Controls that change several times a second while recording (read-outs, the level slider,
// the buffer bar). A transparent control makes the group box under it repaint its frame and
// title for every change; one that fills its own background repaints alone. The fill has to be
// what lies under it, so it is read off the parent once the window is laid out, and again after
// a move or a change of palette or style; where that is not one colour the control stays
// transparent.
#pragma once

#include <QObject>

class QWidget;

class TOpaqueBackdrop : public QObject {
  public:
    // Watches the control for the life of the control.
    static void Apply(QWidget* control);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    explicit TOpaqueBackdrop(QWidget* control);
    void Schedule();
    void Sample();

    QWidget* control;
    bool scheduled = false;
    bool applying = false;  // the palette change is our own
};
