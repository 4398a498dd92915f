#include "app/program_icon.h"

#include <QHash>
#include <QIconEngine>
#include <QImageReader>
#include <QPainter>
#include <QPixmap>

namespace {

// Compiled in from data/icons/quillwave.svg, the file that is installed for the desktop.
const char kIconResource[] = ":/icons/quillwave.svg";

// Draws only the sizes that are asked for, once each: rendering every usual size at every start
// and stop cost more than the window's whole display tick.
class TProgramIconEngine : public QIconEngine {
  public:
    explicit TProgramIconEngine(bool recording) : recording(recording) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        painter->drawPixmap(rect, pixmap(rect.size(), mode, state));
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode, QIcon::State) override {
        const int side = qMax(1, qMin(size.width(), size.height()));
        auto found = cache.constFind(side);
        if (found != cache.constEnd())
            return *found;
        QPixmap drawn = Draw(side);
        cache.insert(side, drawn);
        return drawn;
    }

    QIconEngine* clone() const override { return new TProgramIconEngine(recording); }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
        QList<QSize> sizes;
        for (int side : {16, 22, 24, 32, 48, 64, 128, 256})
            sizes.append(QSize(side, side));
        return sizes;
    }

  private:
    QPixmap Draw(int size) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        // Qt's SVG image plugin, loaded only now: linked, Qt's SVG library would be loaded at
        // every start before the window could be shown.
        QImageReader reader(kIconResource, "svg");
        reader.setScaledSize(QSize(size, size));
        const QImage picture = reader.read();
        if (picture.isNull())
            return pixmap;
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.drawImage(QRect(0, 0, size, size), picture);
        if (recording) {
            const qreal dot = size * 0.42;
            painter.setPen(QPen(Qt::white, qMax<qreal>(1.0, size / 24.0)));
            painter.setBrush(QColor(220, 30, 30));
            painter.drawEllipse(QRectF(size - dot - size * 0.02, size - dot - size * 0.02, dot, dot));
        }
        return pixmap;
    }

    bool recording;
    QHash<int, QPixmap> cache;
};

}  // namespace

QIcon ProgramIcon(bool recording) {
    return QIcon(new TProgramIconEngine(recording));
}
