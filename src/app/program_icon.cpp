#include "app/program_icon.h"

#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

namespace {

// Compiled in from data/icons/quillwave.svg, the file that is installed for the desktop.
const char kIconResource[] = ":/icons/quillwave.svg";

QPixmap Draw(QSvgRenderer& renderer, int size, bool recording) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(0, 0, size, size));
    if (recording) {
        const qreal dot = size * 0.42;
        painter.setPen(QPen(Qt::white, qMax<qreal>(1.0, size / 24.0)));
        painter.setBrush(QColor(220, 30, 30));
        painter.drawEllipse(QRectF(size - dot - size * 0.02, size - dot - size * 0.02, dot, dot));
    }
    return pixmap;
}

}  // namespace

QIcon ProgramIcon(bool recording) {
    QSvgRenderer renderer{QString(kIconResource)};
    QIcon icon;
    if (!renderer.isValid())
        return icon;
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
        icon.addPixmap(Draw(renderer, size, recording));
    return icon;
}
