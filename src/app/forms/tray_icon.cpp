#include "app/forms/tray_icon.h"

#include <QGuiApplication>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QStyleHints>
#include <QSystemTrayIcon>
#include <QTimer>

#include "app/program_icon.h"

namespace {

// The two tray pictures: the program's icon when idle, with a red dot while recording.
QIcon TrayImage(int index) {
    return ProgramIcon(index == 1);
}

}  // namespace

TSystemTrayIcon::TSystemTrayIcon(QObject* parent)
    : TTrayIcon(parent), icon(new QSystemTrayIcon(this)), pendingClick(new QTimer(this)) {
    icon->setIcon(TrayImage(0));
    pendingClick->setSingleShot(true);
    connect(pendingClick, &QTimer::timeout, this, &TTrayIcon::clicked);
    connect(icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // A click starts or stops a recording; a double click, meant only to restore, must not.
        // Some notification areas report a double click as two clicks.
        const bool second = reason == QSystemTrayIcon::DoubleClick ||
                            (reason == QSystemTrayIcon::Trigger && pendingClick->isActive());
        if (second) {
            pendingClick->stop();
            emit doubleClicked();
        } else if (reason == QSystemTrayIcon::Trigger) {
            pendingClick->start(QGuiApplication::styleHints()->mouseDoubleClickInterval());
        }
    });
}

bool TSystemTrayIcon::IsAvailable() const {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void TSystemTrayIcon::SetImageIndex(int index) {
    if (index == imageIndex)
        return;
    imageIndex = index;
    icon->setIcon(TrayImage(index));
}

void TSystemTrayIcon::SetHint(const QString& hint) {
    icon->setToolTip(hint);
}

QString TSystemTrayIcon::Hint() const {
    return icon->toolTip();
}

void TSystemTrayIcon::SetVisible(bool visible) {
    icon->setVisible(visible);
}

bool TSystemTrayIcon::IsVisible() const {
    return icon->isVisible();
}

void TSystemTrayIcon::SetMenu(QMenu* menu) {
    icon->setContextMenu(menu);
}

void TSystemTrayIcon::ShowMessage(const QString& title, const QString& text) {
    icon->showMessage(title, text, QSystemTrayIcon::Warning);
}

QRect TSystemTrayIcon::Geometry() const {
    return icon->geometry();
}
