// Every window driven from the keyboard, offscreen: no two controls of a window share an Alt key,
// and what the main window offers by mouse is reachable by keys too.
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QGroupBox>
#include <QKeySequence>
#include <QLabel>
#include <QMap>
#include <QMenu>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>

#include "app/forms/acm_settings_form.h"
#include "app/forms/aux_forms.h"
#include "app/forms/lame_settings_form.h"
#include "app/forms/mac_settings_form.h"
#include "app/forms/main_form.h"
#include "app/forms/ogg_settings_form.h"
#include "capture/simulated_input.h"
#include "encoders/acm_converter.h"
#include "encoders/lame_converter.h"
#include "encoders/mac_converter.h"
#include "encoders/ogg_converter.h"
#include "settings/registry_hive.h"
#include "settings/registry_perm.h"

namespace {

// Parses the "silence" source once and captures it by value, so the returned factory outlives this
// function and every device it builds gets its own copy of the parsed source.
TWaveInFactory Silence() {
    TSimulatedSource source;
    TSimulatedSource::Parse("silence", source);
    return [source] { return std::unique_ptr<TWaveInDevice>(new TSimulatedInput(source, false)); };
}

// The Alt keys of a window's shown controls, each with the captions that claim it. Controls that
// take turns at one place (the settings groups of a mode, the pages of a tab) count while shown.
QMap<int, QStringList> AltKeys(QWidget* window) {
    // Keyed by the combined key code of the first key of the mnemonic: "&Record" gives Alt+R. A
    // caption without a marked letter gives an empty sequence and claims nothing.
    QMap<int, QStringList> keys;
    // Only the window's own controls: its dialogs are windows of their own.
    auto note = [&keys, window](QWidget* control, const QString& caption) {
        // isVisibleTo is used rather than isVisible, so the check also works before the window is
        // shown. A hidden settings group or page, and everything inside it, is skipped.
        if (control->window() != window || !control->isVisibleTo(window))
            return;
        const QKeySequence key = QKeySequence::mnemonic(caption);
        if (!key.isEmpty())
            keys[key[0].toCombined()].append(caption);
    };
    for (auto* button : window->findChildren<QAbstractButton*>())
        note(button, button->text());
    // A label's mnemonic only acts when it has a buddy to move focus to, so labels without one
    // claim no key.
    for (auto* label : window->findChildren<QLabel*>()) {
        if (label->buddy() != nullptr)
            note(label, label->text());
    }
    for (auto* group : window->findChildren<QGroupBox*>())
        note(group, group->title());
    // All tab titles of a shown tab widget are on screen at once, so each one counts even if its
    // page is not current.
    for (auto* tabs : window->findChildren<QTabWidget*>()) {
        for (int i = 0; i < tabs->count(); ++i)
            note(tabs, tabs->tabText(i));
    }
    return keys;
}

// Yields one entry per key that is claimed more than once, with the captions joined. For example,
// "&Record" and "&Rate" both on Alt+R give "&Record / &Rate". An empty list means no clash.
QStringList Clashes(QWidget* window) {
    QStringList clashes;
    const QMap<int, QStringList> keys = AltKeys(window);
    for (auto it = keys.begin(); it != keys.end(); ++it) {
        if (it.value().size() > 1)
            clashes << it.value().join(" / ");
    }
    return clashes;
}

// The enabled items of the next popup menu; closes it.
QStringList NextMenuItems(const std::function<void()>& open) {
    QStringList offered;
    // The timer is started before open() because opening a context menu can run its own event loop
    // and not return until the menu closes. The timer fires inside that loop, reads the menu, then
    // closes it so open() returns.
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [&offered, timer] {
        // Polls every 20 ms until a popup is active. Ticks before the menu appears return without
        // doing anything.
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (menu == nullptr)
            return;
        for (QAction* action : menu->actions()) {
            if (action->isEnabled())
                offered << action->text();
        }
        timer->stop();
        timer->deleteLater();
        // Stopping the timer, deleting it and closing the menu happen only once items have been
        // read, so a later tick cannot read a second menu.
        menu->close();
    });
    timer->start(20);
    open();
    (void)QTest::qWaitFor([&offered] { return !offered.isEmpty(); }, 3000);
    return offered;
}

}  // namespace

// Each test gets a fresh main window. Its settings file lives in a temporary folder that is
// emptied between tests.
class KeyboardTest : public QObject {
    Q_OBJECT

  private:
    QTemporaryDir dir;
    std::unique_ptr<TRegistryPerm> perm;
    std::unique_ptr<TMainFM> form;

    void Open() {
        // The empty second argument and the silent input factory give a form that records nothing
        // but silence.
        form = std::make_unique<TMainFM>(*perm, "", Silence());
        QSignalSpy applied(form.get(), &TMainFM::startupApplied);
        form->show();
        // count() == 1 covers startupApplied being emitted during show(), before wait() starts
        // listening.
        QVERIFY(applied.count() == 1 || applied.wait(3000));
        form->activateWindow();
        // Simulated Alt keys reach the active window, so the tests wait until the form really is
        // active.
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
    }

    bool Recording() { return form->QueryBool("get recording"); }

  private slots:
    void init() {
        // The working folder and the registry file are set before the settings object is built, so
        // that object reads and writes inside the temporary folder.
        QDir::setCurrent(dir.path());
        RegistryHive::UseFileForProcess(dir.filePath("registry.reg").toStdString());
        perm = std::make_unique<TRegistryPerm>("\\SOFTWARE\\Brassmoor\\Quillwave");
        // Written before any form is built, so each form starts with this flag already stored.
        perm->WriteBool("LAMENotice", true);
    }

    void cleanup() {
        // The form was built from *perm, so it is destroyed before perm.
        form.reset();
        perm.reset();
        QDir(dir.path()).removeRecursively();
        // The folder is recreated empty so the next init finds the same path ready.
        QDir().mkpath(dir.path());
    }

    void noWindowGivesOneAltKeyToTwoControls() {
        Open();
        QVERIFY2(Clashes(form.get()).isEmpty(), qPrintable(Clashes(form.get()).join("; ")));
        // While recording "&Record" reads "&Stop".
        form->SetFileName(dir.filePath("k.ogg").toStdString());
        form->StartStopAC->trigger();
        QVERIFY(Recording());
        QVERIFY2(Clashes(form.get()).isEmpty(), qPrintable(Clashes(form.get()).join("; ")));
        form->StartStopAC->trigger();

        TOggConverter ogg;
        TLAMEConverter lame;
        TACMConverter acm;
        TMACConverter mac;
        // The dialogs are checked without being shown. AltKeys uses isVisibleTo, which still tells
        // which groups a mode would show.
        std::unique_ptr<QWidget> windows[] = {
            std::make_unique<TOggSettingsFM>(ogg), std::make_unique<TLAMESettingsFM>(lame),
            std::make_unique<TACMSettingsFM>(acm), std::make_unique<TMACSettingsFM>(mac),
            std::make_unique<TGlobalSettingsFM>(),
        };
        // Each mode of a dialog shows its own settings group: every mode is checked.
        QStringList clashes;
        for (const auto& window : windows) {
            // Every radio button is clicked in turn, including ones that are not modes, such as
            // channel choices. So each one counts as a mode here.
            QList<QRadioButton*> modes = window->findChildren<QRadioButton*>();
            modes.prepend(nullptr);  // as the dialog opens
            for (QRadioButton* mode : modes) {
                if (mode != nullptr)
                    mode->click();
                for (const QString& clash : Clashes(window.get())) {
                    const QString where = window->windowTitle() + (mode ? " (" + mode->text() + ")" : "");
                    if (!clashes.contains(where + ": " + clash))
                        clashes << where + ": " + clash;
                }
            }
        }
        QVERIFY2(clashes.isEmpty(), qPrintable(clashes.join("; ")));
        // AboutFM exists only once the auxiliary forms are built.
        form->BuildAuxForms();
        QVERIFY2(Clashes(form->AboutFM).isEmpty(), qPrintable(Clashes(form->AboutFM).join("; ")));
    }

    void altKeysReachTheFormatListAndRecord() {
        Open();
        // Alt+O reaches the format list through a label buddy, so focus lands on the list itself.
        QTest::keyClick(form.get(), Qt::Key_O, Qt::AltModifier);
        QCOMPARE(QApplication::focusWidget(), form->FormatCB);
        form->SetFileName(dir.filePath("alt.ogg").toStdString());
        QTest::keyClick(form.get(), Qt::Key_R, Qt::AltModifier);
        // Recording starts and stops asynchronously, so both states are polled.
        QTRY_VERIFY(Recording());
        // Alt+S stops recording because the record button's caption changes while recording.
        QTest::keyClick(form.get(), Qt::Key_S, Qt::AltModifier);
        QTRY_VERIFY(!Recording());
    }

    void theLastFilesActionsAreReachedByKeys() {
        Open();
        form->SetFileName(dir.filePath("last.ogg").toStdString());
        // One start and stop leaves a last file, which the Last files actions need before they are
        // enabled.
        form->StartStopAC->trigger();
        form->StartStopAC->trigger();
        QTest::keyClick(form.get(), Qt::Key_L, Qt::AltModifier);
        QCOMPARE(QApplication::focusWidget(), form->LastFileNameLB);
        const QStringList all = {"&Play", "Send by &e-mail...", "&Delete..."};
        // The Menu key and Shift+F10 both have to open the same menu, with all three items
        // enabled.
        QCOMPARE(NextMenuItems([this] { QTest::keyClick(form->LastFileNameLB, Qt::Key_Menu); }), all);
        QCOMPARE(
            NextMenuItems([this] { QTest::keyClick(form->LastFileNameLB, Qt::Key_F10, Qt::ShiftModifier); }),
            all);
    }

    void theHideButtonPutsTheWindowInTheTray() {
        Open();
        QVERIFY(form->ToTrayBT->isVisible());
        QCOMPARE(form->ToTrayBT->toolTip(), QString("Hide Quillwave in the tray bar"));
        // Alt+H works only because the hide button is visible, which the check above ensures.
        QTest::keyClick(form.get(), Qt::Key_H, Qt::AltModifier);
        QTRY_VERIFY(form->InTray());
    }
};

// The moc include is needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(KeyboardTest)
#include "keyboard_test.moc"
