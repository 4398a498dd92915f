// The main window as a person drives it, offscreen, with a simulated input device.
#include <sys/mount.h>
#include <unistd.h>

#include <QAccessible>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "app/forms/main_form.h"
#include "app/shell.h"
#include "capture/simulated_input.h"
#include "engine/record_server.h"
#include "frontend/file_naming.h"
#include "settings/registry_hive.h"
#include "settings/registry_perm.h"

namespace {

// The source spec is parsed once and captured by value, so each device the factory makes starts
// from its own copy of the same source.
TWaveInFactory Tone() {
    TSimulatedSource source;
    TSimulatedSource::Parse("tone:1000:-6", source);
    return [source] { return std::unique_ptr<TWaveInDevice>(new TSimulatedInput(source, false)); };
}

// A capture device that will not open, with or without a sentence of its own.
class TRefusingInput : public TWaveInDevice {
  public:
    // The device fails Open, so a recording can never start with it. FailureText hands back the
    // given sentence, which may be empty, so the form's error message can lead with it.
    explicit TRefusingInput(std::string failure) : failure(std::move(failure)) {}
    bool Open(const TWaveFormat& /*format*/, TCallback /*callback*/, void* /*instance*/) override {
        return false;
    }
    bool AddBuffer(TWaveHeader* /*header*/) override { return false; }
    bool Start() override { return false; }
    bool Stop() override { return true; }
    bool Reset() override { return true; }
    void Close() override {}
    std::string FailureText() const override { return failure; }

  private:
    std::string failure;
};

// Answers the next modal message box with the given button, noting its caption and text.
struct TModalAnswer {
    QString caption;
    QString text;
    bool seen = false;
};

// A parentless timer polls every 20 ms, because the box is shown by a modal call that blocks the
// caller until it is answered. The result is shared so that it outlives both the caller's scope
// and the lambda.
std::shared_ptr<TModalAnswer> AnswerNextBox(QMessageBox::StandardButton button) {
    auto answer = std::make_shared<TModalAnswer>();
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, answer, button] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) {
            // If no message box is the active modal widget, any visible top-level message box is
            // taken instead.
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (auto* b = qobject_cast<QMessageBox*>(w); b != nullptr && b->isVisible())
                    box = b;
            }
        }
        if (box == nullptr)
            return;
        answer->caption = box->windowTitle();
        answer->text = box->text();
        answer->seen = true;
        // The timer is stopped before the click, because the click ends the box's modal loop and a
        // later tick must not answer another box. deleteLater frees the parentless timer.
        timer->stop();
        timer->deleteLater();
        box->button(button)->click();
    });
    timer->start(20);
    return answer;
}

// These are filled in by ClickInNextBox: every button caption of the box is kept, so a test can
// check what was offered, not just what was chosen.
struct TBoxButtons {
    bool seen = false;
    QString caption;
    QStringList buttons;
};

// Clicks the button of the next message box that carries this text (nullptr: its escape button).
std::shared_ptr<TBoxButtons> ClickInNextBox(const char* text) {
    auto answer = std::make_shared<TBoxButtons>();
    auto* timer = new QTimer;
    // A null pointer and an empty text both leave wanted empty, which selects the escape button.
    const QString wanted = text != nullptr ? QString(text) : QString();
    QObject::connect(timer, &QTimer::timeout, [timer, answer, wanted] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr)
            return;
        answer->seen = true;
        answer->caption = box->windowTitle();
        // The escape button is the default, and a button whose text matches wanted overrides it.
        // The captions are collected whichever button is clicked.
        QAbstractButton* click = box->escapeButton();
        for (QAbstractButton* b : box->buttons()) {
            answer->buttons << b->text();
            if (!wanted.isEmpty() && b->text() == wanted)
                click = b;
        }
        timer->stop();
        timer->deleteLater();
        click->click();
    });
    timer->start(20);
    return answer;
}

// Runs step on the next modal file dialog, once it is up.
void OnNextFileDialog(const std::function<void(QFileDialog*)>& step) {
    // This uses the same polling as the message-box helpers; step runs inside the file dialog's
    // own modal loop, so it can drive the dialog and arm further helpers.
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, step] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr)
            return;
        timer->stop();
        timer->deleteLater();
        step(dialog);
    });
    timer->start(20);
}

// An unreadable or missing file yields an empty array, so comparing against written content fails
// instead of throwing.
QByteArray Contents(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

// One temporary directory serves every slot. init makes it the current folder and the registry's
// backing file, and cleanup empties it again, so each slot starts with no files and no stored
// settings.
class MainFormTest : public QObject {
    Q_OBJECT

  private:
    // cleanup empties this directory and recreates it, so isValid and its path still hold in the
    // next init.
    QTemporaryDir dir;
    std::unique_ptr<TRegistryPerm> perm;
    std::unique_ptr<TMainFM> form;
    QString previousFolder;

    QString Path(const QString& name) const { return dir.filePath(name); }

    // A window shown as at a start with the given command line, its start-up applied.
    void Open(const std::string& commandLine = "") {
        form = std::make_unique<TMainFM>(*perm, commandLine, Tone());
        QSignalSpy applied(form.get(), &TMainFM::startupApplied);
        form->show();
        QVERIFY(applied.count() == 1 || applied.wait(3000));
    }

    // The recording state is read through the form's text query interface, the same one the other
    // checks use for encoder and filter ids.
    bool Recording() { return form->QueryBool("get recording"); }

  private slots:
    // Order matters here: the process hive is pointed at the temporary file before the store is
    // opened, so reads and writes land in this slot's directory. Setting LAMENotice marks the
    // missing-MP3 notice as shown, so it does not come up modally at start; one slot clears it to
    // see the notice.
    void init() {
        QVERIFY(dir.isValid());
        previousFolder = QDir::currentPath();
        QDir::setCurrent(dir.path());
        // The window's store and the engine's registry commands share the process hive.
        RegistryHive::UseFileForProcess(Path("registry.reg").toStdString());
        perm = std::make_unique<TRegistryPerm>("\\SOFTWARE\\Brassmoor\\Quillwave");
        perm->WriteBool("LAMENotice", true);
    }

    // The form is released before the store, since it was built with a reference to *perm. The old
    // folder is restored before the directory is removed, and mkpath recreates it for the next
    // slot.
    void cleanup() {
        form.reset();
        perm.reset();
        QDir::setCurrent(previousFolder);
        QDir(dir.path()).removeRecursively();
        QDir().mkpath(dir.path());
    }

    // A first start with empty settings is expected to offer no Null format, pick FLAC, name the
    // file Snippet1.flac, and put the STATS filter in slot 0 and NORM in slot 1.
    void firstStartOffersTheFormatsAndEnsuresTheFilters() {
        Open();
        QCOMPARE(form->FormatCB->findText("Null"), -1);
        QVERIFY(form->FormatCB->findText("Ogg Vorbis") >= 0);
        QCOMPARE(form->QueryText("encoder command current get id"), std::string("FLAC"));
        QCOMPARE(form->FileName(), std::string("Snippet1.flac"));
        QCOMPARE(form->StatsSlotIndex(), 0);
        QCOMPARE(form->NormSlotIndex(), 1);
        QCOMPARE(form->QueryText("filter get 0"), std::string("STATS"));
        QCOMPARE(form->QueryText("filter get 1"), std::string("NORM"));
        QVERIFY(form->SmartNormalizeRB->isChecked());
        QCOMPARE(form->DeadIntervalUD->value(), 100);
        QCOMPARE(form->SlopeUD->value(), 7);
        QCOMPARE(form->NormalizeLevelLB->text(), QString("+0.0 dB"));
    }

    // While a recording runs, the format box and test mode are locked and Cut, Pause and Play are
    // enabled. Stopping advances the number in the name, Snippet9 to Snippet10, and records the
    // finished file as the only last file.
    void recordAndStopAdvanceTheName() {
        Open();
        form->SetFileName(Path("Snippet9.ogg").toStdString());
        form->StartStopAC->trigger();
        QVERIFY(Recording());
        QCOMPARE(form->StartStopAC->text(), QString("&Stop"));
        QVERIFY(!form->FormatGB->isEnabled());
        QVERIFY(!form->TestModeAC->isEnabled());
        QVERIFY(form->CutAC->isEnabled());
        QVERIFY(form->PauseResumeAC->isEnabled());
        QVERIFY(form->PlayAC->isEnabled());  // Ogg plays while it is written
        // The wait gives the encoder audio to write, so the file exists when it is stopped.
        QTest::qWait(600);
        form->PauseResumeAC->trigger();
        QCOMPARE(form->PauseResumeAC->text(), QString("|>"));
        form->PauseResumeAC->trigger();
        QCOMPARE(form->PauseResumeAC->text(), QString("||"));
        form->StartStopAC->trigger();
        QVERIFY(!Recording());
        QVERIFY(QFile::exists(Path("Snippet9.ogg")));
        QCOMPARE(form->FileName(), Path("Snippet10.ogg").toStdString());
        QCOMPARE(form->LastFiles().size(), 1);
        QCOMPARE(form->LastFile(), Path("Snippet9.ogg").toStdString());
        QVERIFY(form->FormatGB->isEnabled());
        QVERIFY(!form->CutAC->isEnabled());
    }

    // Answering No leaves the form idle and the file untouched; answering Yes starts the
    // recording.
    void existingFilesAskBeforeTheyAreOverwritten() {
        Open();
        QFile existing(Path("interview.ogg"));
        QVERIFY(existing.open(QIODevice::WriteOnly));
        existing.write("keep me");
        existing.close();
        form->SetFileName(Path("interview.ogg").toStdString());
        auto answer = AnswerNextBox(QMessageBox::No);
        form->StartStopAC->trigger();
        QVERIFY(answer->seen);
        QCOMPARE(answer->caption, QString("Confirmation"));
        QCOMPARE(answer->text, "File \"" + Path("interview.ogg") + "\" already exists. Overwrite?");
        QVERIFY(!Recording());
        answer = AnswerNextBox(QMessageBox::Yes);
        form->StartStopAC->trigger();
        QVERIFY(Recording());
        // The old file is replaced when the first audio arrives.
        QTRY_VERIFY(form->QueryText("statistics get file time") != "0");
        form->StartStopAC->trigger();
        QCOMPARE(form->FileName(), Path("interview.ogg").toStdString());  // no number: the name stays
        // "keep me" is 7 bytes, so a larger size shows the file was rewritten with audio.
        QVERIFY(QFile(Path("interview.ogg")).size() > 7);
    }

    // With a sentence of its own, the error is expected to start with that sentence and a blank
    // line, with no guesses mentioning the sample rate. With an empty sentence, it starts with the
    // generic text and includes the guesses.
    void aFailedStartLeadsWithTheDevicesOwnReason() {
        struct {
            const char* failure;  // the device's own sentence
            const char* leads;    // what the message starts with
            bool guesses;         // whether the usual guesses follow
        } const cases[] = {
            {"The input device \"mic\" is not there: the sound server has no source of that name.",
             "The input device \"mic\" is not there: the sound server has no source of that name.\n\n",
             false},
            {"", "Could not start recording. The most common cause", true},
        };
        for (const auto& c : cases) {
            const std::string failure = c.failure;
            // The form is built here rather than through Open, because each case needs its own
            // refusing factory.
            form = std::make_unique<TMainFM>(
                *perm, "", [failure] { return std::unique_ptr<TWaveInDevice>(new TRefusingInput(failure)); });
            QSignalSpy applied(form.get(), &TMainFM::startupApplied);
            form->show();
            QVERIFY(applied.count() == 1 || applied.wait(3000));
            form->SetFileName(Path("absent.ogg").toStdString());
            auto answer = AnswerNextBox(QMessageBox::Ok);
            form->StartStopAC->trigger();
            // QTRY is used because the error box may come up after trigger returns.
            QTRY_VERIFY(answer->seen);
            QCOMPARE(answer->caption, QString("Error"));
            QVERIFY2(answer->text.startsWith(c.leads), qPrintable(answer->text));
            QCOMPARE(answer->text.contains("sample rate"), c.guesses);
            QVERIFY(!Recording());
            // Releasing the form ends the case, so the next case starts with a fresh window.
            form.reset();
        }
    }

    // A name without a number gets one forced on at each cut: interview, then interview1, then
    // interview2. The 300 ms waits give each piece some audio, so every file is nonempty.
    void cutsContinueInNumberedFiles() {
        Open();
        form->SetFileName(Path("interview.ogg").toStdString());
        form->StartStopAC->trigger();
        QVERIFY(Recording());
        QTest::qWait(300);
        form->CutAC->trigger();
        QCOMPARE(form->FileName(), Path("interview1.ogg").toStdString());
        QTest::qWait(300);
        form->CutAC->trigger();
        QCOMPARE(form->FileName(), Path("interview2.ogg").toStdString());
        form->StartStopAC->trigger();
        for (const char* name : {"interview.ogg", "interview1.ogg", "interview2.ogg"}) {
            QVERIFY2(QFile(Path(name)).size() > 0, name);
        }
        QCOMPARE(form->LastFiles().size(), 3);
    }

    // Test mode swaps the encoder for NULL and locks the format, Cut and Pause. Stopping restores
    // FLAC, keeps the name unnumbered, writes no file and adds nothing to the last files.
    void testModeWritesNothingAndRestoresTheFormat() {
        Open();
        form->SetFileName(Path("Take1.flac").toStdString());
        form->TestModeAC->trigger();
        QVERIFY(Recording());
        QVERIFY(form->InTestMode());
        QCOMPARE(form->QueryText("encoder command current get id"), std::string("NULL"));
        QVERIFY(!form->FormatGB->isEnabled());
        QVERIFY(!form->CutAC->isEnabled());
        QVERIFY(!form->PauseResumeAC->isEnabled());
        QTest::qWait(400);
        // The tone source drives the peak meter even though the NULL encoder writes nothing.
        QVERIFY(form->PeakPB->value() > 10000);  // the level shows although nothing is written
        form->StartStopAC->trigger();
        QVERIFY(!Recording());
        QVERIFY(!form->InTestMode());
        QCOMPARE(form->QueryText("encoder command current get id"), std::string("FLAC"));
        QCOMPARE(form->FileName(), Path("Take1.flac").toStdString());
        QVERIFY(!QFile::exists(Path("Take1.flac")));
        QVERIFY(form->LastFiles().isEmpty());
    }

    // Escape on an idle window must not start a recording, and Escape during one stops it.
    void escapeStopsOnlyARecording() {
        Open();
        form->SetFileName(Path("e1.ogg").toStdString());
        QTest::keyClick(form.get(), Qt::Key_Escape);
        QVERIFY(!Recording());
        form->StartStopAC->trigger();
        QTest::keyClick(form.get(), Qt::Key_Escape);
        QVERIFY(!Recording());
    }

    // Leaving the edit appends the active format's extension, so "talk" becomes talk.flac, and an
    // empty name falls back to the default Snippet1.flac.
    void leavingTheNameEditCompletesIt() {
        Open();
        form->FileNameED->setText("talk");
        emit form->FileNameED->editingFinished();
        QCOMPARE(form->FileName(), std::string("talk.flac"));
        form->FileNameED->setText("");
        emit form->FileNameED->editingFinished();
        QCOMPARE(form->FileName(), std::string("Snippet1.flac"));
        // A name never keeps another format's extension: the box offers the format, the name
        // with the format's extension, or the name as it was.
        const struct {
            const char* typed;
            const char* button;  // nullptr: Cancel
            const char* name;
            const char* id;
            bool offersUse;
        } cases[] = {
            {"talk.wav", "Change the name to .flac", "talk.flac", "FLAC", true},
            {"talk.WAV", nullptr, "talk.flac", "FLAC", true},
            {"talk.xyz", "Change the name to .flac", "talk.flac", "FLAC", false},
            {"talk.wav", "Use RIFF WAVE", "talk.wav", "WACM", true},
        };
        // Worked cases: talk.wav with "Change the name" gives talk.flac, Cancel on talk.WAV gives
        // the same, an unknown .xyz offers no "Use" button, and "Use RIFF WAVE" keeps talk.wav and
        // switches the encoder to WACM. Each case starts from the state the previous one left.
        for (const auto& c : cases) {
            form->FileNameED->setText(c.typed);
            auto answer = ClickInNextBox(c.button);
            emit form->FileNameED->editingFinished();
            QVERIFY2(answer->seen, c.typed);
            QCOMPARE(answer->caption, QString("Warning"));
            QCOMPARE(answer->buttons.contains("Use RIFF WAVE"), c.offersUse);
            QCOMPARE(form->FileName(), std::string(c.name));
            QCOMPARE(form->QueryText("encoder command current get id"), std::string(c.id));
        }
        // None of these warnings stores ExtensionNotice as true.
        QVERIFY(!perm->ReadBool("ExtensionNotice", false));
    }

    void captionsAreShownAsGiven() {
        // The desktop appends a display name to every window title ("Error - Quillwave") once
        // one is set; the program sets none, so the display name follows the plain name.
        SetApplicationIdentity();
        // The name is saved so it can be put back, because the application name is process-wide
        // and later slots compare titles against "Quillwave".
        const QString name = QCoreApplication::applicationName();
        QCOMPARE(name, QString("Quillwave"));
        QCoreApplication::setApplicationName("Renamed");
        QCOMPARE(QGuiApplication::applicationDisplayName(), QString("Renamed"));
        QCoreApplication::setApplicationName(name);
    }

    void enterRecordsAndNeverStops() {
        Open();
        form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        form->FileNameED->setFocus();
        form->FileNameED->selectAll();
        // The whole name is selected first, so typing replaces it; the path has no extension, so
        // the edit must add .flac.
        QTest::keyClicks(form->FileNameED, Path("enter1").toStdString().c_str());
        QTest::keyClick(form->FileNameED, Qt::Key_Return);  // the edit completes the name first
        QVERIFY(Recording());
        // The first recording is still running, so nothing has been added to the last files yet.
        QCOMPARE(form->LastFiles().size(), 0);
        QVERIFY(QFile::exists(Path("enter1.flac")));
        // The focus is on Stop now; a stray Enter there or anywhere else keeps the recording.
        QCOMPARE(QApplication::focusWidget(), form->StartStopBT);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTest::keyClick(form.get(), Qt::Key_Enter);
        QVERIFY(Recording());
        // Stop is Alt+S (its caption's mnemonic), Escape, or the button itself.
        struct {
            const char* way;
            std::function<void()> stop;
        } ways[] = {
            {"Alt+S", [this] { QTest::keyClick(form.get(), Qt::Key_S, Qt::AltModifier); }},
            {"Escape", [this] { QTest::keyClick(form.get(), Qt::Key_Escape); }},
            {"Space on Stop", [this] { QTest::keyClick(form->StartStopBT, Qt::Key_Space); }},
        };
        // Each way stops the recording and Alt+R starts the next one, and each stop advances the
        // name. Trace: enter1 is stopped by Alt+S, enter2 by Escape and enter3 by Space, leaving
        // enter4 running when the loop ends.
        for (const auto& w : ways) {
            // QTRY waits for the Alt+R from the previous pass to take effect.
            QTRY_VERIFY2(Recording(), w.way);
            w.stop();
            QTRY_VERIFY2(!Recording(), w.way);
            QCOMPARE(form->StartStopBT->text(), QString("&Record"));
            // Alt+R records.
            QTest::keyClick(form.get(), Qt::Key_R, Qt::AltModifier);
        }
        QTRY_VERIFY(Recording());
        // Alt+R is Record's alone: it stops nothing.
        QTest::keyClick(form.get(), Qt::Key_R, Qt::AltModifier);
        QVERIFY(Recording());
        // This stops enter4, the fourth file of the trace above.
        form->StartStop(false);
        QCOMPARE(form->LastFile(), Path("enter4.flac").toStdString());
    }

    void playHintFollowsTheRecording() {
        Open();
        QCOMPARE(form->PlayBT->toolTip(), QString("Plays the last recorded file"));
        form->SetFileName(Path("h.ogg").toStdString());
        form->StartStopAC->trigger();
        QCOMPARE(form->PlayBT->toolTip(), QString("Plays the file currently recording"));
        form->StartStopAC->trigger();
        QCOMPARE(form->PlayBT->toolTip(), QString("Plays the last recorded file"));
        // Test mode writes no file, so the hint keeps pointing at the last recorded file.
        form->TestModeAC->trigger();
        QCOMPARE(form->PlayAC->toolTip(), QString("Plays the last recorded file"));
        form->StartStopAC->trigger();
    }

    // Each save button opens a file dialog. Pressing Return on an existing name raises an
    // overwrite question: No keeps the dialog open and the file intact, and Yes writes the
    // settings under the name with its extension.
    void saveDialogsAskBeforeOverwriting() {
        Open();
        struct {
            QPushButton* button;
            const char* typed;
            const char* file;
        } dialogs[] = {{form->SavePresetBT, "p1", "p1.qwp"}, {form->SaveFiltersBT, "f1", "f1.qfs"}};
        for (const auto& d : dialogs) {
            QFile existing(Path(d.file));
            QVERIFY(existing.open(QIODevice::WriteOnly));
            existing.write("keep me");
            existing.close();
            // Declined: the dialog stays open and the file is kept.
            std::shared_ptr<TModalAnswer> question;
            // The question comes from the Return key, so the answer is armed just before it. The
            // dialog is rejected afterwards to end its modal loop.
            OnNextFileDialog([&](QFileDialog* dialog) {
                auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
                name->setText(d.typed);
                question = AnswerNextBox(QMessageBox::No);
                QTest::keyClick(name, Qt::Key_Return);
                QVERIFY(dialog->isVisible());
                dialog->reject();
            });
            d.button->click();
            // question is set inside the dialog step, so a null pointer means the dialog never
            // came up.
            QVERIFY2(question && question->seen, d.file);
            QCOMPARE(Contents(Path(d.file)), QByteArray("keep me"));
            // Confirmed: written under the name with its extension.
            OnNextFileDialog([&](QFileDialog* dialog) {
                auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
                name->setText(d.typed);
                question = AnswerNextBox(QMessageBox::Yes);
                QTest::keyClick(name, Qt::Key_Return);
            });
            d.button->click();
            QVERIFY(question->seen);
            const QByteArray written = Contents(Path(d.file));
            QVERIFY2(written.contains("[Quillwave Settings]") && !written.contains("keep me"), d.file);
            // Only the extended name is written; the bare typed name must not appear as a file.
            QVERIFY(!QFile::exists(Path(d.typed)));
        }
    }

    // With WACM active, the chooser opens in save mode, offers a wave filter plus "All files", and
    // labels its accept button "&Choose".
    void theFileChooserSavesInTheChosenFormat() {
        Open();
        form->ActivateFormat("WACM");
        QFile other(Path("old.ogg"));
        QVERIFY(other.open(QIODevice::WriteOnly));
        other.close();
        QStringList filters;
        QFileDialog::AcceptMode mode = QFileDialog::AcceptOpen;
        QString accept;
        OnNextFileDialog([&](QFileDialog* dialog) {
            filters = dialog->nameFilters();
            mode = dialog->acceptMode();
            accept = dialog->labelText(QFileDialog::Accept);
            // A name with another format's extension gets the plain choice of the window.
            auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
            name->setText("chosen.ogg");
            // The mismatched extension raises the same warning as the name edit; choosing "Use Ogg
            // Vorbis" keeps chosen.ogg and switches the encoder to OGG.
            ClickInNextBox("Use Ogg Vorbis");
            QTest::keyClick(name, Qt::Key_Return);
        });
        form->FileNameBT->click();
        QCOMPARE(mode, QFileDialog::AcceptSave);
        QVERIFY2(
            filters.size() == 2 && filters.first().contains("*.wav") && filters.last() == "All files (*)",
            qPrintable(filters.join(" | ")));
        QCOMPARE(accept, QString("&Choose"));
        QCOMPARE(form->FileName(), Path("chosen.ogg").toStdString());
        QCOMPARE(form->QueryText("encoder command current get id"), std::string("OGG"));
    }

    void everyControlHasItsOwnSpokenName() {
        Open();
        // Controls a screen reader lands on, by role.
        const QList<QAccessible::Role> controls = {
            QAccessible::PushButton, QAccessible::RadioButton,  QAccessible::CheckBox,
            QAccessible::ComboBox,   QAccessible::EditableText, QAccessible::Slider,
            QAccessible::SpinBox,    QAccessible::ProgressBar,  QAccessible::Indicator};
        QStringList problems;
        // The tree is walked recursively and invisible nodes are skipped. Names are counted per
        // parent, so duplicates are reported only among siblings, and the path built from names
        // locates each problem.
        std::function<void(QAccessibleInterface*, const QString&)> walk = [&](QAccessibleInterface* node,
                                                                              const QString& path) {
            QMap<QString, int> names;
            for (int i = 0; i < node->childCount(); ++i) {
                QAccessibleInterface* child = node->child(i);
                if (child == nullptr || child->state().invisible)
                    continue;
                const QString name = child->text(QAccessible::Name);
                const bool control = controls.contains(child->role());
                if (control && name.trimmed().isEmpty())
                    problems << path + ": a control without a name";
                if (control && (name.contains("||") || name == "..." || name == "-"))
                    problems << path + ": a name that says nothing: " + name;
                if (control)
                    ++names[name];
                walk(child, path + "/" + name);
            }
            for (auto it = names.begin(); it != names.end(); ++it) {
                if (it.value() > 1 && !it.key().isEmpty())
                    problems << path + ": two controls named " + it.key();
            }
        };
        walk(QAccessible::queryAccessibleInterface(form.get()), "window");
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join("\n")));
        // The values are named by their captions, and the pause button by what it does.
        QCOMPARE(form->TimeLB->accessibleName(), QString("Time elapsed"));
        QCOMPARE(form->PauseResumeBT->accessibleName(), QString("Pause"));
        QCOMPARE(form->SlopeUD->accessibleName(), QString("Recovery speed"));
        QVERIFY(form->SlopeUD->accessibleDescription() != form->DeadIntervalUD->accessibleDescription());
    }

    void tabReachesTheCheckedModeAndTheBottomRowInScreenOrder() {
        Open();
        form->StaticNormalizeRB->setChecked(true);
        QList<QWidget*> chain;
        QWidget* w = form->FileNameED;
        // The focus chain is followed from FileNameED until it returns there. The 60-step cap ends
        // the loop if the chain never closes, and only visible, enabled widgets that take Tab
        // focus are kept.
        for (int i = 0; i < 60 && (chain.isEmpty() || w != form->FileNameED); ++i) {
            if (w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus))
                chain << w;
            w = w->nextInFocusChain();
        }
        QVERIFY(chain.contains(form->StaticNormalizeRB));
        // Only the checked button of the normalize group is expected in the chain.
        QVERIFY(!chain.contains(form->NoNormalizeRB) && !chain.contains(form->SmartNormalizeRB));
        QList<QWidget*> row;
        for (QWidget* c : chain) {
            if (qobject_cast<QPushButton*>(c) != nullptr && c->parentWidget() == form.get())
                row << c;
        }
        // The bottom-row buttons, push buttons placed directly on the form, must appear in the
        // chain with increasing x positions.
        for (int i = 1; i < row.size(); ++i) {
            QVERIFY2(row[i - 1]->mapTo(form.get(), QPoint()).x() < row[i]->mapTo(form.get(), QPoint()).x(),
                     qPrintable(row[i]->accessibleName()));
        }
        QCOMPARE(row.size(), 8);  // Pause and Cut wait for a recording
    }

    void theTitleSaysWhatTheWindowDoes() {
        Open();
        QCOMPARE(form->windowTitle(), QString("Quillwave"));
        // Before the first recording the notice line says where the audio comes from and goes.
        const QString idle = form->NoticeLB->accessibleDescription();
        // Only the start and end of the idle description are fixed; the middle holds the output
        // path and free space, which vary.
        QVERIFY2(idle.startsWith("Ready to record from the default input into ") && idle.endsWith(" free)."),
                 qPrintable(idle));
        QVERIFY(form->DiskFreeLB->text().endsWith("B"));
        form->SetFileName(Path("t1.ogg").toStdString());
        form->StartStop(true);
        QCOMPARE(form->windowTitle(), QString("Quillwave - Recording - t1.ogg"));
        form->PauseResume(true);
        QCOMPARE(form->windowTitle(), QString("Quillwave - Paused - t1.ogg"));
        form->StartStop(false);
        QCOMPARE(form->windowTitle(), QString("Quillwave"));
        form->TestModeAC->trigger();
        QCOMPARE(form->windowTitle(), QString("Quillwave - Testing"));
        form->StartStop(false);
        QCOMPARE(form->windowTitle(), QString("Quillwave"));
    }

    // A 4 MB tmpfs fills quickly with uncompressed WACM audio, which triggers the safety stop.
    // Mounting needs root, so other users skip the slot.
    void theSafetyStopSaysWhyAndStatusKeepsIt() {
        const QString mountPoint = Path("small");
        QDir().mkpath(mountPoint);
        if (::geteuid() != 0 ||
            ::mount("tmpfs", mountPoint.toLocal8Bit().constData(), "tmpfs", 0, "size=4m") != 0)
            QSKIP("a small file system can be mounted only by root");
        Open();
        form->ActivateFormat("WACM");
        form->SetFileName((mountPoint + "/full1.wav").toStdString());
        auto answer = AnswerNextBox(QMessageBox::Ok);
        form->StartStop(true);
        QVERIFY(Recording());
        // The wait allows up to 30 s for the stop and its message box.
        QTRY_VERIFY_WITH_TIMEOUT(!Recording() && answer->seen, 30000);
        const QString said = answer->text;
        ::umount(mountPoint.toLocal8Bit().constData());
        QVERIFY2(
            said.startsWith("Recording stopped: less than ") && said.contains(" seconds of space left on the "
                                                                              "drive of \""),
            qPrintable(said));
        const QString status = QString::fromStdString(form->StatusText());
        // The status text holds tab-separated entries: the full message under "error" and the
        // cause under "last-error".
        QVERIFY2(status.contains("error\t" + said), qPrintable(status));
        QVERIFY(status.contains("last-error\tdisk-reserve"));
    }

    void theLastFileLineOffersItsActions() {
        Open();
        form->SetFileName(Path("m.ogg").toStdString());
        form->StartStopAC->trigger();
        form->StartStopAC->trigger();
        QStringList offered;
        // Starting and stopping once gives the form a last file. The timer then reads the enabled
        // actions of the popup menu and closes it, which ends the menu's own event loop.
        auto* timer = new QTimer;
        QObject::connect(timer, &QTimer::timeout, [&offered, timer] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (menu == nullptr)
                return;
            for (QAction* action : menu->actions()) {
                if (action->isEnabled())
                    offered << action->text();
            }
            timer->stop();
            timer->deleteLater();
            menu->close();
        });
        timer->start(20);
        QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(2, 2),
                                form->LastFileNameLB->mapToGlobal(QPoint(2, 2)));
        // sendEvent delivers the event synchronously, so the popup runs, and is closed by the
        // timer, before the comparison.
        QApplication::sendEvent(form->LastFileNameLB, &click);
        QCOMPARE(offered, QStringList({"&Play", "Send by &e-mail...", "&Delete..."}));
        // The mixer has a button of its own.
        QVERIFY(form->MixerBT->isVisible());
        QCOMPARE(form->MixerBT->text(), QString("&Mixer..."));
    }

    void playSaysWhenTheDesktopHasNoPlayer() {
        // xdg-mime and xdg-open stand in for the desktop: xdg-mime names the application for the
        // file's type (nothing: none), xdg-open's exit status 3 is "no application for this file".
        QTemporaryDir bin;
        const QString opened = bin.filePath("opened");
        const QByteArray path = qgetenv("PATH");
        // The temporary bin directory is put first on PATH, so the scripts below shadow the
        // desktop's own tools; the old PATH is set back after the loop.
        qputenv("PATH", bin.path().toUtf8() + ":" + path);
        struct {
            const char* desktop;
            const char* application;
            int exitStatus;
            bool silentBatch;
            bool told;
            bool launched;
        } cases[] = {
            {"a player", "player.desktop", 0, false, false, true},
            {"no player", "", 0, false, true, false},
            {"a player that is gone", "gone.desktop", 3, false, true, true},
            {"no player, silent batch mode", "", 0, true, false, false},
        };
        // Each call truncates the script and makes it executable for its owner only.
        auto script = [&bin](const char* name, const QString& body) {
            QFile file(bin.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(("#!/bin/sh\n" + body).toUtf8());
            file.close();
            file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        };
        for (const auto& c : cases) {
            script("xdg-open", QString("echo \"$1\" >>'%1'\nexit %2\n").arg(opened).arg(c.exitStatus));
            script("xdg-mime", QString("echo '%1'\n").arg(c.application));
            QFile::remove(opened);
            Open();
            if (c.silentBatch) {
                // Play opens the file being written, in the middle of a batch recording.
                form->ApplyCommandLine("-record -silent \"" + Path("p.ogg").toStdString() + "\"");
                // In silent batch mode, no message box may come up even when no player is found.
                QVERIFY(Recording() && form->WindowCommandLine().BatchMode());
            } else {
                form->SetFileName(Path("p.ogg").toStdString());
                form->StartStopAC->trigger();
                form->StartStopAC->trigger();
            }
            std::shared_ptr<TModalAnswer> answer;
            if (c.told)
                answer = AnswerNextBox(QMessageBox::Ok);
            // A second Play while the first is still on its way starts nothing more.
            form->PlayAC->trigger();
            form->PlayAC->trigger();
            if (c.told) {
                QTRY_VERIFY2(answer->seen, c.desktop);
                QCOMPARE(answer->caption, QString("Error"));
                QCOMPARE(answer->text,
                         QString("There is no player associated with the selected output format."));
            } else {
                // Long enough for the opener to end and be heard: no message comes up.
                bool told = false;
                // Up to 25 polls of 20 ms, 500 ms in all, watch for any visible message box.
                for (int i = 0; i < 25 && !told; ++i) {
                    QTest::qWait(20);
                    for (QWidget* w : QApplication::topLevelWidgets())
                        told = told || (qobject_cast<QMessageBox*>(w) != nullptr && w->isVisible());
                }
                QVERIFY2(!told, c.desktop);
            }
            if (c.launched) {
                // The stand-in creates the file before it writes the name into it.
                QTRY_COMPARE(Contents(opened).trimmed(), Path("p.ogg").toUtf8());
            } else {
                // After a short wait, the opened file must still be absent, since no opener ran.
                QTest::qWait(100);
                QVERIFY2(!QFile::exists(opened), c.desktop);
            }
            // Each case gets a fresh window and a fresh recording file.
            form.reset();
            QFile::remove(Path("p.ogg"));
        }
        qputenv("PATH", path);
    }

    void theMissingMp3NoticeStandsOverTheWindowAndReadsWell() {
        // Clearing the flag lets the missing-MP3 notice come up at start-up. It is skipped when
        // the MP3 encoder exists, since then no notice is shown.
        perm->WriteBool("LAMENotice", false);
        form = std::make_unique<TMainFM>(*perm, "", Tone());
        if (form->QueryBool("encoder get exists LMP3"))
            QSKIP("the MP3 library is found: no notice");
        bool seen = false;
        bool windowShown = false;
        QPoint boxCentre;
        QStringList wrapped;
        auto* timer = new QTimer;
        // The timer is armed before show, since the notice is modal during start-up. It checks
        // that the window is already exposed, where the box is centred, and that no line wraps,
        // then answers No.
        QObject::connect(timer, &QTimer::timeout, [&, timer] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr)
                return;
            timer->stop();
            timer->deleteLater();
            seen = true;
            windowShown = form->windowHandle() != nullptr && form->windowHandle()->isExposed();
            boxCentre = box->frameGeometry().center();
            // Every line of the text fits the box as it was written: none is broken in two.
            auto* label = box->findChild<QLabel*>("qt_msgbox_label");
            for (const QString& line : box->text().split('\n')) {
                if (label == nullptr ||
                    label->fontMetrics().horizontalAdvance(line) > label->contentsRect().width())
                    wrapped << line;
            }
            box->button(QMessageBox::No)->click();
        });
        timer->start(20);
        QSignalSpy applied(form.get(), &TMainFM::startupApplied);
        form->show();
        QVERIFY(applied.count() == 1 || applied.wait(5000));
        QVERIFY(seen);
        QVERIFY(windowShown);
        const QPoint windowCentre = form->frameGeometry().center();
        // The box counts as centred over the window when the two centres differ by at most 4
        // pixels in Manhattan distance.
        QVERIFY2((boxCentre - windowCentre).manhattanLength() <= 4,
                 qPrintable(QString("box centred at %1,%2, window at %3,%4")
                                .arg(boxCentre.x())
                                .arg(boxCentre.y())
                                .arg(windowCentre.x())
                                .arg(windowCentre.y())));
        QVERIFY2(wrapped.isEmpty(), qPrintable(wrapped.join(" | ")));
        // Once shown, the notice is marked as seen in the store.
        QVERIFY(perm->ReadBool("LAMENotice", false));
    }

    void aCommandLineRecordsWithABatchName() {
        Open();
        form->ApplyCommandLine("-record");
        QVERIFY(Recording());
        QTRY_VERIFY(form->QueryText("statistics get file time") != "0");  // a file without audio is not kept
        QCOMPARE(form->FileName(), std::string("BatchRecord1.flac"));
        QVERIFY(form->WindowCommandLine().BatchMode());
        // "-pause -resume" in one command line leaves the recording running; "-pause" alone pauses
        // it.
        form->ApplyCommandLine("-pause -resume");
        QVERIFY(!form->QueryBool("get paused"));
        form->ApplyCommandLine("-pause");
        QVERIFY(form->QueryBool("get paused"));
        form->ApplyCommandLine("-cut -stop");
        QVERIFY(!Recording());
        QVERIFY(!form->WindowCommandLine().BatchMode());
        QCOMPARE(form->FileName(), std::string("BatchRecord2.flac"));
        QVERIFY(QFile::exists(Path("BatchRecord1.flac")));
        // The cut opened BatchRecord2, but the stop came before any audio, so that file was not
        // kept; leaving batch mode also ends with the window out of batch mode.
        QVERIFY(!QFile::exists(Path("BatchRecord2.flac")));
    }

    void timeLimitsAndSlicesEndBatchRecordings() {
        Open();
        // A slice length of 1 and a limit of 2 are expected to give the named file plus at least
        // one numbered continuation, and to end the recording within the 6 s wait.
        form->ApplyCommandLine("-record -timeslice 1 -timelimit 2 -output \"" +
                               Path("slice.ogg").toStdString() + "\"");
        QVERIFY(Recording());
        QTRY_VERIFY_WITH_TIMEOUT(!Recording(), 6000);
        QVERIFY(QFile::exists(Path("slice.ogg")));
        QVERIFY(QFile::exists(Path("slice1.ogg")));
        QVERIFY(!form->WindowCommandLine().BatchMode());
    }

    void silentBatchWithAnExistingFileClosesAndKeepsIt() {
        QFile existing(Path("kept.ogg"));
        QVERIFY(existing.open(QIODevice::WriteOnly));
        existing.write("precious");
        existing.close();
        form = std::make_unique<TMainFM>(
            *perm, "-record -silent -output \"" + Path("kept.ogg").toStdString() + "\"", Tone());
        form->show();
        // With silent batch and an existing output, the window is expected to close by itself
        // without asking, leaving the 8-byte "precious" file as it was.
        QTRY_VERIFY_WITH_TIMEOUT(!form->isVisible(), 3000);
        QCOMPARE(QFile(Path("kept.ogg")).size(), qint64(8));
    }

    void closingStoresTheNameOnlyARecordingMovedOn() {
        struct {
            const char* way;
            bool record;
            const char* stored;
        } cases[] = {{"closed while idle", false, "Snippet3.flac"},
                     {"closed while recording", true, "Snippet4.flac"}};
        // An idle close stores the name as set, Snippet3.flac. A close during recording stores the
        // advanced Snippet4.flac. Either way the active encoder is stored under the "Encoder
        // Settings" subkey.
        for (const auto& c : cases) {
            Open();
            form->SetFileName(Path("Snippet3.flac").toStdString());
            if (c.record) {
                form->StartStop(true);
                QVERIFY2(Recording(), c.way);
            }
            form->close();
            QCOMPARE(perm->ReadString("Filename", ""), Path(c.stored).toStdString());
            perm->Descend("Encoder Settings");
            QCOMPARE(perm->ReadString("Active", ""), std::string("FLAC"));
            // Ascending returns the store to its root key, so the next case reads Filename from
            // the same place.
            perm->Ascend();
            form.reset();
            QFile::remove(Path("Snippet3.flac"));
        }
    }

    void fileNumbersCountLikeAnOdometer() {
        struct {
            const char* in;
            bool force;
            int minDigits;
            bool ok;
            const char* out;
        } cases[] = {{"Snippet1.ogg", false, 0, true, "Snippet2.ogg"},
                     {"Snippet9.ogg", false, 0, true, "Snippet10.ogg"},
                     {"take099.wav", false, 0, true, "take100.wav"},
                     {"99", false, 0, true, "100"},
                     {"Song.mp3", false, 0, false, "Song.mp3"},
                     {"Song.mp3", true, 0, true, "Song1.mp3"},
                     {"Snippet1.ogg", false, 3, true, "Snippet002.ogg"},
                     {"a12.ogg", false, 3, true, "a013.ogg"},
                     {"/rec/v2.0/take", true, 0, true, "/rec/v2.0/take1"},
                     {"/rec/v2.0/take5", false, 0, true, "/rec/v2.0/take6"}};
        // Worked cases: the last number in the final path part is incremented, so 9 becomes 10 and
        // 099 keeps its width as 100. A name without a number fails unless forced, when 1 is
        // appended. minDigits pads the result, so 1 becomes 002 and 12 becomes 013. Digits in
        // directories, such as v2.0, are never touched.
        for (const auto& c : cases) {
            std::string name = c.in;
            QCOMPARE(IncrementFileNumber(name, c.force, c.minDigits), c.ok);
            QCOMPARE(name, std::string(c.out));
        }
    }
};

QTEST_MAIN(MainFormTest)
#include "main_form_test.moc"
