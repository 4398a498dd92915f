// The window in the tray, offscreen, with a stand-in for the desktop's notification area.
#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QSignalSpy>
#include <QStyleHints>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <memory>

#include "app/forms/aux_forms.h"
#include "app/forms/main_form.h"
#include "app/forms/tray_icon.h"
#include "platform/registry_hive.h"
#include "platform/simulated_input.h"
#include "settings/registry_perm.h"

namespace {

TWaveInFactory Silence() {
    TSimulatedSource source;
    TSimulatedSource::Parse("silence", source);
    return [source] { return std::unique_ptr<TWaveInDevice>(new TSimulatedInput(source, false)); };
}

// Keeps what the window last told the icon; the test clicks it by emitting its signals.
class TFakeTray : public TTrayIcon {
  public:
    bool IsAvailable() const override { return true; }
    void SetImageIndex(int index) override { image = index; }
    int ImageIndex() const override { return image; }
    void SetHint(const QString& text) override { hint = text; }
    QString Hint() const override { return hint; }
    void SetVisible(bool on) override { visible = on; }
    bool IsVisible() const override { return visible; }
    void SetMenu(QMenu* m) override { menu = m; }

    int image = -1;
    QString hint;
    bool visible = false;
    QMenu* menu = nullptr;
};

}  // namespace

class TrayTest : public QObject {
    Q_OBJECT

  private:
    QTemporaryDir dir;
    std::unique_ptr<TRegistryPerm> perm;
    std::unique_ptr<TMainFM> form;
    TFakeTray* tray = nullptr;

    void Open() {
        auto fake = std::make_unique<TFakeTray>();
        tray = fake.get();
        form = std::make_unique<TMainFM>(*perm, "", Silence(), std::move(fake));
        QSignalSpy applied(form.get(), &TMainFM::startupApplied);
        form->show();
        QVERIFY(applied.count() == 1 || applied.wait(3000));
    }

    bool Recording() { return form->QueryBool("get recording"); }

    void ExpectInTray() {
        QTRY_VERIFY(!form->isVisible());
        QVERIFY(form->InTray());
        QVERIFY(tray->visible);
        QVERIFY(form->TrayPeakBarFM->isVisible());
    }

    void ExpectRestored() {
        QTRY_VERIFY(form->isVisible());
        QVERIFY(!form->isMinimized());
        QVERIFY(!form->InTray());
        QVERIFY(!tray->visible);
        QVERIFY(!form->TrayPeakBarFM->isVisible());
    }

  private slots:
    void init() {
        QDir::setCurrent(dir.path());
        RegistryHive::UseFileForProcess(dir.filePath("registry.reg").toStdString());
        perm = std::make_unique<TRegistryPerm>("\\SOFTWARE\\Brassmoor\\Quillwave");
        perm->WriteBool("LAMENotice", true);
        // The level bar beside the tray shows and hides with the icon.
        perm->Descend("Global");
        perm->WriteBool("TrayLargePeakBar", true);
        perm->Ascend();
    }

    void cleanup() {
        form.reset();
        perm.reset();
        QDir(dir.path()).removeRecursively();
        QDir().mkpath(dir.path());
    }

    void theIconShowsWhetherARecordingRuns() {
        Open();
        QCOMPARE(tray->image, 0);
        QCOMPARE(tray->hint, QString("Quillwave - Click to record"));
        form->SetFileName(dir.filePath("t.ogg").toStdString());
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
                 if (form->isMinimized())
                     form->showNormal();
                 form->raise();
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
        for (QAction* action : {form->StartStopAC, form->PlayAC, form->SendLastFileAC, form->DeleteLastFileAC,
                                form->MixerAC, form->ExitAC}) {
            QVERIFY2(items.contains(action), qPrintable(action->text()));
        }
        QCOMPARE(form->MixerAC->text(), QString("&Mixer..."));
    }
};

QTEST_MAIN(TrayTest)
#include "tray_test.moc"
