/*
 * Gives a control a solid background copied from whatever lies under it, so the control can
 * repaint without its parent. Show, move, resize and reparenting each schedule a resample, merged
 * into one zero-delay timer call by the scheduled flag. A resample renders the parent's own
 * background beneath the control; if all of it is one opaque colour, that colour becomes the
 * control's background and auto-fill is turned on, otherwise the control stays transparent. The
 * applying flag marks the palette writes made here, so only outside style or palette changes reset
 * the control.
 */
#include "app/forms/opaque_backdrop.h"

#include <QEvent>
#include <QImage>
#include <QPalette>
#include <QTimer>
#include <QWidget>

void TOpaqueBackdrop::Apply(QWidget* control) {
    // The backdrop is created as a child of the control, so Qt deletes it with the control and
    // nothing here needs to keep the pointer.
    new TOpaqueBackdrop(control);
}

TOpaqueBackdrop::TOpaqueBackdrop(QWidget* c) : QObject(c), control(c) {
    control->installEventFilter(this);
}

bool TOpaqueBackdrop::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::Show:
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::ParentChange:
            Schedule();
            break;
        case QEvent::StyleChange:
        case QEvent::PaletteChange:
            // Our own fill comes back here too; a new look from outside starts over, transparent.
            if (!applying) {
                control->setAutoFillBackground(false);
                applying = true;
                control->setPalette(QPalette());
                applying = false;
                Schedule();
            }
            break;
        default:
            break;
    }
    return QObject::eventFilter(watched, event);
}

void TOpaqueBackdrop::Schedule() {
    if (scheduled)
        return;
    scheduled = true;
    // After the layout has settled, outside any painting.
    QTimer::singleShot(0, this, [this] { Sample(); });
}

void TOpaqueBackdrop::Sample() {
    scheduled = false;
    QWidget* parent = control->parentWidget();
    if (parent == nullptr || !control->isVisible() || control->size().isEmpty())
        return;
    // The parent alone, its children left out: what the control covers.
    QImage under(control->size(), QImage::Format_ARGB32_Premultiplied);
    under.fill(Qt::transparent);
    // Only the parent's window background is drawn, taken from the control's geometry in parent
    // coordinates and placed at the image origin, so pixel (0, 0) is the control's top-left
    // corner.
    parent->render(&under, QPoint(), QRegion(control->geometry()), QWidget::DrawWindowBackground);
    const QRgb first = under.pixel(0, 0);
    // A first pixel with any transparency rules out a fill before the scan starts.
    bool uniform = qAlpha(first) == 255;
    for (int y = 0; uniform && y < under.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(under.constScanLine(y));
        for (int x = 0; x < under.width(); ++x) {
            if (line[x] != first) {
                uniform = false;
                break;
            }
        }
    }
    if (!uniform) {
        control->setAutoFillBackground(false);
        return;
    }
    QPalette palette = control->palette();
    if (palette.color(control->backgroundRole()) != QColor(first)) {
        palette.setColor(control->backgroundRole(), QColor(first));
        applying = true;
        control->setPalette(palette);
        applying = false;
    }
    control->setAutoFillBackground(true);
}
