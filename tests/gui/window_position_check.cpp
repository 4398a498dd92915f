// The window's position across restarts on a real X server (run by on_display.sh, with or
// without a window manager): it comes back exactly where it was left, also at the screen's edges.
#include <QApplication>
#include <QDir>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "app/forms/main_form.h"
#include "capture/simulated_input.h"
#include "settings/registry_hive.h"
#include "settings/registry_perm.h"

namespace {

TWaveInFactory Silence() {
    TSimulatedSource source;
    TSimulatedSource::Parse("silence", source);
    return [source] { return std::unique_ptr<TWaveInDevice>(new TSimulatedInput(source, false)); };
}

}  // namespace

// Each Start builds a new TMainFM on the same registry file, so the position saved by one form is
// what the next one reads.
class WindowPositionCheck : public QObject {
    Q_OBJECT

  private:
    QTemporaryDir dir;
    std::unique_ptr<TRegistryPerm> perm;

    // Unlike a hard check, a startupApplied signal that is missing after 5 s, or a window that is
    // never exposed, does not fail here. A later position check shows the effect instead.
    std::unique_ptr<TMainFM> Start() {
        auto form = std::make_unique<TMainFM>(*perm, "", Silence());
        QSignalSpy applied(form.get(), &TMainFM::startupApplied);
        form->show();
        if (applied.count() == 0)
            applied.wait(5000);
        (void)QTest::qWaitForWindowExposed(form.get());
        return form;
    }

    // Waits until the window manager has framed and placed the window.
    static QPoint SettledCorner(TMainFM& form) {
        QPoint corner = form.frameGeometry().topLeft();
        // Polls every 20 ms until the corner has stayed the same five times in a row, about 100
        // ms. It gives up after 100 polls, about 2 s, and returns the last corner seen.
        for (int still = 0, i = 0; still < 5 && i < 100; ++i) {
            QTest::qWait(20);
            const QPoint now = form.frameGeometry().topLeft();
            still = now == corner ? still + 1 : 0;
            corner = now;
        }
        return corner;
    }

  private slots:
    void init() {
        QDir::setCurrent(dir.path());
        RegistryHive::UseFileForProcess(dir.filePath("registry.reg").toStdString());
        perm = std::make_unique<TRegistryPerm>("\\SOFTWARE\\Brassmoor\\Quillwave");
        perm->WriteBool("LAMENotice", true);
    }

    void cleanup() {
        perm.reset();
        QDir(dir.path()).removeRecursively();
        QDir().mkpath(dir.path());
    }

    void theWindowComesBackWhereItWasLeft() {
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        auto form = Start();
        const QSize frame = form->frameGeometry().size();
        const struct {
            const char* where;
            QPoint corner;
        } places[] = {
            {"middle", QPoint(180, 140)},
            {"top left corner", screen.topLeft()},
            {"bottom right corner", screen.bottomRight() - QPoint(frame.width() - 1, frame.height() - 1)},
        };
        for (const auto& place : places) {
            form->move(place.corner);
            // The move itself is checked first, so a window manager that shifts the window fails
            // here and names the place.
            const QPoint left = SettledCorner(*form);
            QVERIFY2(left == place.corner, place.where);
            // Three restarts in a row catch a drift that grows with each save and load.
            for (int restart = 1; restart <= 3; ++restart) {
                // The window is closed before it is destroyed, as a user closing it would do.
                form->close();
                form.reset();
                form = Start();
                const QPoint back = SettledCorner(*form);
                QVERIFY2(back == left, qPrintable(QString("%1, restart %2: left at %3,%4, back at %5,%6")
                                                      .arg(place.where)
                                                      .arg(restart)
                                                      .arg(left.x())
                                                      .arg(left.y())
                                                      .arg(back.x())
                                                      .arg(back.y())));
            }
        }
        form->close();
    }
};

QTEST_MAIN(WindowPositionCheck)
#include "window_position_check.moc"
