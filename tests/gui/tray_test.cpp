// The window in the tray, offscreen, with a stand-in for the desktop's notification area.
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QRegularExpression>
#include <QScreen>
#include <QSignalSpy>
#include <QStyleHints>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <functional>
#include <memory>

#include "app/forms/aux_forms.h"
#include "app/forms/main_form.h"
#include "app/forms/tray_icon.h"
#include "capture/simulated_input.h"
#include "settings/registry_hive.h"
#include "settings/registry_perm.h"

namespace {

// Parses the description once into a TSimulatedSource. It returns a factory that captures that
// source by value, so each call builds a new TSimulatedInput from the same parsed description.
TWaveInFactory Silence(const std::string& text = "silence") {
    TSimulatedSource source;
    TSimulatedSource::Parse(text, source);
    return [source] { return std::unique_ptr<TWaveInDevice>(new TSimulatedInput(source, false)); };
}

// Counts the entries that begin with the given prefix. ShowMessage stores each entry as the title,
// a colon and a space, then the text, so a prefix such as "Quillwave: audio was lost" can reach
// past the title into the start of the text.
int Told(const QStringList& messages, const QString& title) {
    int n = 0;
    for (const QString& m : messages)
        n += m.startsWith(title) ? 1 : 0;
    return n;
}

// Keeps what the window last told the icon; the test clicks it by emitting its signals.
class TFakeTray : public TTrayIcon {
  public:
    // Always reports that the tray is available, so the form under test never sees it as missing
    // on the offscreen platform.
    bool IsAvailable() const override { return true; }
    void SetImageIndex(int index) override { image = index; }
    int ImageIndex() const override { return image; }
    void SetHint(const QString& text) override { hint = text; }
    QString Hint() const override { return hint; }
    void SetVisible(bool on) override { visible = on; }
    bool IsVisible() const override { return visible; }
    void SetMenu(QMenu* m) override { menu = m; }
    void ShowMessage(const QString& title, const QString& text) override { messages << title + ": " + text; }
    QRect Geometry() const override { return geometry; }

    // One entry per ShowMessage call, in the order the calls came; an empty list means the window
    // raised no balloon.
    QStringList messages;
    // Stays at -1 until the form first calls SetImageIndex, so a test can tell "never set" apart
    // from image 0.
    int image = -1;
    QString hint;
    bool visible = false;
    QMenu* menu = nullptr;
    // An empty QRect by default; the level-bar test sets it before each trip to the tray and uses
    // the empty value as the "no icon known" case.
    QRect geometry;
};

}  // namespace

// Each test runs against a registry file kept in the temporary directory and starts with the same
// few values written by init. The form is built in Open and torn down in cleanup.
class TrayTest : public QObject {
    Q_OBJECT

  private:
    QTemporaryDir dir;
    std::unique_ptr<TRegistryPerm> perm;
    std::unique_ptr<TMainFM> form;
    // Not owning: the TFakeTray belongs to form once Open moves it in, so this pointer is only
    // valid until form is reset.
    TFakeTray* tray = nullptr;

    void Open(const std::string& input = "silence") {
        auto fake = std::make_unique<TFakeTray>();
        // The raw pointer has to be taken before the move, because fake is empty afterwards.
        tray = fake.get();
        form = std::make_unique<TMainFM>(*perm, "", Silence(input), std::move(fake));
        // The spy exists before show, so the signal is caught even if show emits it synchronously.
        // In that case the count is already 1; otherwise the test waits up to 3 s for it.
        QSignalSpy applied(form.get(), &TMainFM::startupApplied);
        form->show();
        QVERIFY(applied.count() == 1 || applied.wait(3000));
    }

    bool Recording() { return form->QueryBool("get recording"); }

    // Only the hiding is polled with QTRY; the icon, the tray state and the level bar must already
    // agree by the time the window is hidden.
    void ExpectInTray() {
        QTRY_VERIFY(!form->isVisible());
        QVERIFY(form->InTray());
        QVERIFY(tray->visible);
        QVERIFY(form->TrayPeakBarFM->isVisible());
    }

    // Also requires that the window is not minimised, so a way back that leaves it shown but
    // minimised still fails.
    void ExpectRestored() {
        QTRY_VERIFY(form->isVisible());
        QVERIFY(!form->isMinimized());
        QVERIFY(!form->InTray());
        QVERIFY(!tray->visible);
        QVERIFY(!form->TrayPeakBarFM->isVisible());
    }

  private slots:
    // TrayLargePeakBar lives under the Global subkey. The Ascend afterwards returns perm to the
    // root key, so any later writes do not land in Global.
    void init() {
        // Relative paths the form opens resolve inside the temporary directory.
        QDir::setCurrent(dir.path());
        RegistryHive::UseFileForProcess(dir.filePath("registry.reg").toStdString());
        perm = std::make_unique<TRegistryPerm>("\\SOFTWARE\\Brassmoor\\Quillwave");
        perm->WriteBool("LAMENotice", true);
        // The level bar beside the tray shows and hides with the icon.
        perm->Descend("Global");
        perm->WriteBool("TrayLargePeakBar", true);
        perm->Ascend();
    }

    // form is reset before perm because TMainFM was handed *perm by reference and must not outlive
    // it.
    void cleanup() {
        form.reset();
        perm.reset();
        // The directory is wiped and then recreated, so the next init finds the same path existing
        // and empty, with no registry file left over.
        QDir(dir.path()).removeRecursively();
        QDir().mkpath(dir.path());
    }

    // Image 0 with the "Click to record" hint means idle; image 1 with the "RECORDING" hint means
    // a take is running. The file name is set before going to the tray so that the click on the
    // icon has a target to record into.
    void theIconShowsWhetherARecordingRuns() {
        Open();
        QCOMPARE(tray->image, 0);
        QCOMPARE(tray->hint, QString("Quillwave - Click to record"));
        form->SetFileName(dir.filePath("t.flac").toStdString());
        form->ToTrayAC->trigger();
        ExpectInTray();
        emit tray->clicked();
        QVERIFY(Recording());
        QCOMPARE(tray->image, 1);
        QCOMPARE(tray->hint, QString("Quillwave RECORDING - Click to stop"));
        emit tray->clicked();
        QVERIFY(!Recording());
        QCOMPARE(tray->image, 0);
        QCOMPARE(tray->hint, QString("Quillwave - Click to record"));
        QVERIFY(tray->visible);  // still in the tray
    }

    // The bar must hug the right edge of the screen, be taller than half the screen and never
    // cover the icon. For example, with the icon at the top right, a 24x24 rect ending at
    // screen.right(), the bar has to start below that rect.
    void theLevelBarLeavesTheIconFreeAndIsEmptyWhileIdle() {
        Open();
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        struct {
            const char* where;
            QRect icon;
        } cases[] = {
            {"icon at the top right", QRect(screen.right() - 23, screen.top(), 24, 24)},
            {"icon at the bottom right", QRect(screen.right() - 23, screen.bottom() - 23, 24, 24)},
            {"no icon known", QRect()},
        };
        form->SetFileName(dir.filePath("l1.flac").toStdString());
        // One empty take before the loop, so the bar's value is checked after a recording has
        // ended and not only on a fresh window: it must read 0.
        form->StartStop(true);
        form->StartStop(false);
        for (const auto& c : cases) {
            // Set before entering the tray, so the bar is placed against this case's icon rect.
            tray->geometry = c.icon;
            form->ToTrayAC->trigger();
            ExpectInTray();
            const QRect bar = form->TrayPeakBarFM->geometry();
            QVERIFY2(!bar.intersects(c.icon), c.where);
            QVERIFY2(bar.right() == screen.right() && bar.height() > screen.height() / 2, c.where);
            QCOMPARE(form->TrayPeakBarFM->PeakPB->value(), 0);
            form->FromTrayAC->trigger();
            ExpectRestored();
        }
    }

    void dropoutsShowInTheAlarmColourAndAreToldOncePerRecording() {
        // The device loses 50 ms every 0.3 s.
        Open("silence,overrun=0.3/50");
        form->ActivateFormat("WACM");
        form->SetFileName(dir.filePath("d.wav").toStdString());
        QCOMPARE(form->DropoutsLB->text(), QString("-"));
        form->StartStop(true);
        QVERIFY(Recording());
        // With a 0.3 s period, three dropouts take roughly a second of recording. The label reads
        // as a count followed by the lost time in brackets, the format "0 (0.000 s)" uses.
        QTRY_VERIFY_WITH_TIMEOUT(form->DropoutsLB->text().startsWith("3 ("), 10000);
        QVERIFY(form->DropoutsLB->styleSheet().contains("red"));
        // With the window on the screen its notice line says it, and says which kind of loss.
        const QString told = form->NoticeLB->accessibleDescription();
        QVERIFY2(told.contains("filled with silence") && told.contains("d.wav.labels.txt"), qPrintable(told));
        QVERIFY(!told.contains("missing"));
        // While the window is on screen the report goes to the notice line only, never to a
        // balloon on the icon.
        QVERIFY(tray->messages.isEmpty());
        form->StartStop(false);
        // The count stays until the next recording starts.
        QVERIFY(form->DropoutsLB->text().startsWith("3 ("));
        QVERIFY(form->DropoutsLB->styleSheet().contains("red"));
        QVERIFY(QFile::exists(dir.filePath("d.wav.labels.txt")));
        // In the tray, the next recording tells its own beside the icon.
        form->ToTrayAC->trigger();
        ExpectInTray();
        form->SetFileName(dir.filePath("e.wav").toStdString());
        form->StartStop(true);
        // Starting a new take clears the previous count.
        QVERIFY(!form->DropoutsLB->text().startsWith("3 ("));
        // Dropouts keep coming every 0.3 s, yet exactly one message must arrive for this take.
        QTRY_VERIFY_WITH_TIMEOUT(Told(tray->messages, "Quillwave: audio was lost") == 1, 10000);
        form->StartStop(false);
    }

    void aSilentBatchRunWithDropoutsEndsWellAndSaysSoOnStandardError() {
        // Standard error into a file for the length of the run.
        const QString errors = dir.filePath("stderr.txt");
        // Flushing first sends anything already buffered to the real standard error. The dup saves
        // the real descriptor so it can be put back afterwards.
        std::fflush(stderr);
        const int saved = ::dup(2);
        const int file = ::open(errors.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(file, 2);
        ::close(file);
        auto fake = std::make_unique<TFakeTray>();
        tray = fake.get();
        // The output path is quoted so a temporary directory whose path holds spaces still parses
        // as one argument.
        form = std::make_unique<TMainFM>(
            *perm,
            "-record -silent -tos -timelimit 2 -output \"" + dir.filePath("b.ogg").toStdString() + "\"",
            Silence("silence,overrun=0.5/50"), std::move(fake));
        form->show();
        // The batch run has to hide the window and stop recording on its own within 10 s.
        QTRY_VERIFY_WITH_TIMEOUT(!form->isVisible() && !Recording(), 10000);
        // Flushed again before restoring descriptor 2, so the form's last lines still land in the
        // file.
        std::fflush(stderr);
        ::dup2(saved, 2);
        ::close(saved);
        QCOMPARE(form->ExitStatus(), 0);
        QFile text(errors);
        QVERIFY(text.open(QIODevice::ReadOnly));
        const QString said = QString::fromLocal8Bit(text.readAll());
        // A dropout every 0.5 s of a 2 s take, 50 ms each: three or four, as the stop falls.
        QVERIFY2(said.contains(QRegularExpression(
                     "The recording had [34] dropouts \\(0\\.[12][05]0 s of audio lost\\)")),
                 qPrintable(said));
        QVERIFY(QFile::exists(dir.filePath("b.ogg.labels.txt")));
    }

    // The opposite of the dropout test: the count reads zero, the label has no alarm style, no
    // balloon is shown and no labels file is written.
    void aRecordingWithoutDropoutsShowsZeroAndTheTimeLeftOnTheDrive() {
        Open();
        form->ActivateFormat("WACM");
        form->SetFileName(dir.filePath("q.wav").toStdString());
        form->StartStop(true);
        // Once a second of audio has shown the rate, the drive's time left follows its free space.
        QTRY_VERIFY_WITH_TIMEOUT(form->DiskTimeLB->text().contains(":"), 10000);
        QVERIFY(form->DiskFreeLB->text().endsWith("B"));
        QCOMPARE(form->DropoutsLB->text(), QString("0 (0.000 s)"));
        QVERIFY(form->DropoutsLB->styleSheet().isEmpty());
        form->StartStop(false);
        QVERIFY(tray->messages.isEmpty());
        QVERIFY(!QFile::exists(dir.filePath("q.wav.labels.txt")));
    }

    void aFileNearItsSizeLimitContinuesInTheNextNumberedFile() {
        Open();
        // The 400000-byte limit holds about 2.27 s at this rate. s1 must stop under the limit but
        // past 200000 bytes, and recording goes on into s2.
        form->ActivateFormat("WACM");  // 176400 bytes a second
        form->SetFileName(dir.filePath("s1.wav").toStdString());
        form->SendCommand("output limit 400000");
        form->StartStop(true);
        QTRY_VERIFY_WITH_TIMEOUT(form->FileName() == dir.filePath("s2.wav").toStdString(), 10000);
        QVERIFY(Recording());
        QVERIFY(form->NoticeLB->accessibleDescription().contains("s2.wav"));
        form->StartStop(false);
        QVERIFY(QFileInfo(dir.filePath("s1.wav")).size() < 400000);
        QVERIFY(QFileInfo(dir.filePath("s1.wav")).size() > 200000);
        QVERIFY(QFile::exists(dir.filePath("s2.wav")));
        // The finished first part still counts as a last file, even though the current name has
        // moved on to s2.
        QVERIFY(form->LastFiles().join("\n").contains("s1.wav"));
    }

    // Each way back starts from a fresh -minimize. The final minimise checks that a restore does
    // not leave the window unable to go back to the tray.
    void everyWayBackFromTheTrayRestoresCompletely() {
        Open();
        struct {
            const char* way;
            std::function<void()> restore;
        } ways[] = {
            {"double click", [this] { emit tray->doubleClicked(); }},
            {"tray menu", [this] { tray->menu->defaultAction()->trigger(); }},
            {"-restore", [this] { form->ApplyCommandLine("-restore"); }},
            // What the window does when a later start hands over its command line.
            {"later start",
             [this] {
                 if (form->isMinimized() || form->InTray())
                     form->ShowFromTray();
                 form->ApplyCommandLine("");
             }},
        };
        QVERIFY(tray->menu != nullptr);
        QCOMPARE(tray->menu->defaultAction()->text(), QString("&Show Quillwave"));
        for (const auto& w : ways) {
            form->ApplyCommandLine("-minimize");
            ExpectInTray();
            w.restore();
            ExpectRestored();
        }
        // And the next minimise hides it again.
        form->ApplyCommandLine("-minimize");
        ExpectInTray();
    }

    // TSystemTrayIcon wraps a QSystemTrayIcon child, so the test emits activated on that child
    // directly. Two Trigger reports within the double-click interval must come out as one double
    // click and no single click.
    void aDoubleClickOnTheDesktopsIconOnlyRestores() {
        // What the desktop reports for each gesture, and what reaches the window.
        using R = QSystemTrayIcon::ActivationReason;
        struct {
            const char* gesture;
            QList<R> reported;
            int clicks;
            int doubleClicks;
        } cases[] = {
            {"click", {R::Trigger}, 1, 0},
            {"double click", {R::Trigger, R::DoubleClick}, 0, 1},
            {"double click reported as two clicks", {R::Trigger, R::Trigger}, 0, 1},
            {"context menu", {R::Context}, 0, 0},
        };
        for (const auto& c : cases) {
            TSystemTrayIcon icon;
            auto* desktop = icon.findChild<QSystemTrayIcon*>();
            QVERIFY(desktop != nullptr);
            QSignalSpy clicks(&icon, &TTrayIcon::clicked);
            QSignalSpy doubleClicks(&icon, &TTrayIcon::doubleClicked);
            for (R reason : c.reported)
                emit desktop->activated(reason);
            // Whatever was pending has been decided once the double-click time has passed.
            QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 100);
            QVERIFY2(clicks.count() == c.clicks, c.gesture);
            QVERIFY2(doubleClicks.count() == c.doubleClicks, c.gesture);
        }
    }

    void theTrayMenuReachesTheLastFileAndTheMixer() {
        Open();
        const QList<QAction*> items = tray->menu->actions();
        // Each action has to be the form's own QAction object placed in the tray menu, not a copy
        // with the same text.
        for (QAction* action : {form->StartStopAC, form->PlayAC, form->SendLastFileAC, form->DeleteLastFileAC,
                                form->MixerAC, form->ExitAC}) {
            QVERIFY2(items.contains(action), qPrintable(action->text()));
        }
        QCOMPARE(form->MixerAC->text(), QString("&Mixer..."));
    }
};

QTEST_MAIN(TrayTest)
#include "tray_test.moc"
