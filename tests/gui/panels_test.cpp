// The status display, the normalization panel, the stored state and the auxiliary dialogs.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLinearGradient>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <memory>

#include "app/forms/aux_forms.h"
#include "app/forms/main_form.h"
#include "app/forms/ogg_settings_form.h"
#include "app/forms/opaque_backdrop.h"
#include "capture/simulated_input.h"
#include "combo_items.h"
#include "encoders/ogg_converter.h"
#include "settings/registry_hive.h"
#include "settings/registry_perm.h"

namespace {

// Builds an input factory for the main form. Each call creates a new TSimulatedInput from a copy
// of the parsed "silence" source, so every recording starts from the same source.
TWaveInFactory Silence() {
    TSimulatedSource source;
    TSimulatedSource::Parse("silence", source);
    return [source] { return std::unique_ptr<TWaveInDevice>(new TSimulatedInput(source, false)); };
}

}  // namespace

// Test class for the main form's panels, its stored state and its auxiliary dialogs. Each test
// runs in the temporary directory, with the registry redirected to a file in that directory.
class PanelsTest : public QObject {
    Q_OBJECT

  private:
    // Serves as both the working directory and the home of the registry file. Cleanup empties and
    // recreates it, so each test starts with no stored state.
    QTemporaryDir dir;
    std::unique_ptr<TRegistryPerm> perm;
    std::unique_ptr<TMainFM> form;

    // Creates the main form over the shared registry and the silent input, then waits for startup
    // to be applied. The count check covers a signal already emitted during show(); otherwise the
    // test waits up to 3 s.
    void Open(const std::string& commandLine = "") {
        form = std::make_unique<TMainFM>(*perm, commandLine, Silence());
        QSignalSpy applied(form.get(), &TMainFM::startupApplied);
        form->show();
        QVERIFY(applied.count() == 1 || applied.wait(3000));
    }

    // Builds a text query aimed at whatever slot currently holds the normalization filter. For
    // example, with the filter in slot 1, asking for "factor" sends "filter command 1 get factor".
    std::string NormQuery(const char* item) {
        return form->QueryText("filter command " + std::to_string(form->NormSlotIndex()) + " get " + item);
    }

  private slots:
    // Order matters here. The registry must be redirected to the temporary file before perm is
    // created, so that every write, including LAMENotice, lands in that file and not in a shared
    // hive.
    void init() {
        QDir::setCurrent(dir.path());
        RegistryHive::UseFileForProcess(dir.filePath("registry.reg").toStdString());
        perm = std::make_unique<TRegistryPerm>("\\SOFTWARE\\Brassmoor\\Quillwave");
        perm->WriteBool("LAMENotice", true);
    }

    // The form is destroyed before perm because it was built with a reference to *perm. The
    // directory is recreated so the next init can point the current directory and the registry
    // file into it.
    void cleanup() {
        form.reset();
        perm.reset();
        QDir(dir.path()).removeRecursively();
        QDir().mkpath(dir.path());
    }

    // The format is days.hh:mm:ss with whole seconds truncated. For example, 3723999 ms is 1 h 2
    // min 3.999 s, shown as 0.01:02:03. Forty days is 3,456,000,000 ms, beyond 2^31, so the
    // argument must be 64-bit.
    void timeLabelShowsDaysHoursMinutesSeconds() {
        QCOMPARE(TimeElapsedText(0), QString("0.00:00:00"));
        QCOMPARE(TimeElapsedText(3723999), QString("0.01:02:03"));
        QCOMPARE(TimeElapsedText(25LL * 3600 * 1000), QString("1.01:00:00"));
        QCOMPARE(TimeElapsedText(40LL * 86400 * 1000), QString("40.00:00:00"));  // past 2^31 ms
    }

    // Checks the marker colour bands, pairing each band's last value with the next band's first.
    // Up to 29491 the marker is black, from 29492 to 31129 it is dark red, and from 31130 it is
    // red. Statistics are reset each time, so an earlier held peak cannot colour the next one.
    void meterHoldsPeaksForASecondAndColoursThem() {
        Open();
        struct {
            int peak;
            QColor colour;
        } colours[] = {{29491, Qt::black},
                       {29492, QColor(0x80, 0, 0)},
                       {31129, QColor(0x80, 0, 0)},
                       {31130, Qt::red},
                       {32768, Qt::red}};
        uint32_t tick = 100000;
        for (const auto& c : colours) {
            form->ResetStatistics();
            form->UpdatePeakMeterWith(c.peak, tick);
            QCOMPARE(form->MarkerColour(), c.colour);
        }
        // A loud click holds the marker for a second, then it drops to the current level.
        form->ResetStatistics();
        form->UpdatePeakMeterWith(30000, tick);
        // Screen y grows downward, so a lower level places the marker further down the bar.
        const int clickTop = form->SchlepperPL->y();
        form->UpdatePeakMeterWith(100, tick + 500);
        // At 500 ms the one-second hold still keeps 30000, even though the bar itself already
        // shows the current 100.
        QCOMPARE(form->PeakHoldLevel(), 30000);
        QCOMPARE(form->SchlepperPL->y(), clickTop);
        QCOMPARE(form->PeakPB->value(), 100);
        form->UpdatePeakMeterWith(100, tick + 1000);
        // At exactly 1000 ms the hold expires and the marker drops to the current level.
        QCOMPARE(form->PeakHoldLevel(), 100);
        QVERIFY(form->SchlepperPL->y() > clickTop);
        form->UpdatePeakMeterWith(50, tick + 1500);
        // After the drop, the 100 taken at +1000 is itself held, so a quieter 50 at +1500 does not
        // replace it.
        QCOMPARE(form->PeakHoldLevel(), 100);
        // The middle of the marker sits at the level's height: a full-scale peak at the top.
        form->UpdatePeakMeterWith(32768, tick + 1600);
        const QRect bar = form->PeakPB->geometry();
        QCOMPARE(form->SchlepperPL->y() + form->SchlepperPL->height() / 2, bar.top());
    }

    void markerStartsAtTheBottomOfTheBar() {
        Open();
        const QRect bar = form->PeakPB->geometry();
        QVERIFY(bar.height() > 100);
        // At rest, the middle of the marker sits on the bar's bottom edge. The intersection check
        // allows 4 px on the sides and below, so the marker stays visibly attached to the bar.
        QCOMPARE(form->SchlepperPL->y(), bar.top() + bar.height() - form->SchlepperPL->height() / 2);
        QVERIFY(form->SchlepperPL->geometry().intersects(bar.adjusted(-4, 0, 4, 4)));
    }

    // Controls that change while recording fill their own background, so they repaint alone; the
    // fill must be what the group box shows under them, or they show as boxes.
    void changingControlsLookTheSameWhenTheyFillTheirBackground() {
        Open();
        QWidget* changing[] = {form->WrittenLB, form->TimeLB, form->PercentPB, form->NormalizeLevelTB};
        // Polled because the controls are expected to turn on their own background fill only some
        // time after the form is shown.
        QTRY_VERIFY(std::all_of(std::begin(changing), std::end(changing),
                                [](QWidget* w) { return w->autoFillBackground(); }));
        // Grabs the form once with the fills on and once with them off. Any pixel that differs
        // shows where a fill does not match the group box behind it.
        const QImage filled = form->grab().toImage();
        for (QWidget* w : changing)
            w->setAutoFillBackground(false);
        const QImage transparent = form->grab().toImage();
        QCOMPARE(filled.size(), transparent.size());
        int worst = 0;
        for (int y = 0; y < filled.height(); ++y) {
            for (int x = 0; x < filled.width(); ++x) {
                const QRgb a = filled.pixel(x, y);
                const QRgb b = transparent.pixel(x, y);
                // Keeps the largest difference in any single colour channel across the whole
                // image.
                worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                  std::abs(qBlue(a) - qBlue(b))});
            }
        }
        // Anti-aliased edges may round differently over a fill; a box would differ by more.
        QVERIFY2(worst <= 2, qPrintable(QString("a pixel differs by %1").arg(worst)));
    }

    // The label spans x 50 to 150 and sits over both the red half and the gradient, so its
    // background is not one colour. Apply must therefore leave it transparent.
    void aControlOverAPatternStaysTransparent() {
        struct TPatterned : QWidget {
            void paintEvent(QPaintEvent*) override {
                QPainter painter(this);
                painter.fillRect(rect(), QLinearGradient(0, 0, width(), 0));
                painter.fillRect(0, 0, width() / 2, height(), Qt::red);
            }
        } parent;
        parent.resize(200, 100);
        auto* label = new QLabel("12K", &parent);
        label->setGeometry(50, 20, 100, 30);
        TOpaqueBackdrop::Apply(label);
        parent.show();
        // Gives the first label time to be laid out and painted before its fill state is checked.
        QTest::qWait(50);
        QVERIFY(!label->autoFillBackground());
        // Over one colour the same control fills with exactly that colour.
        auto* plain = new QWidget(&parent);
        plain->setGeometry(150, 50, 50, 50);
        auto* onPlain = new QLabel("7", plain);
        onPlain->setGeometry(5, 5, 30, 20);
        TOpaqueBackdrop::Apply(onPlain);
        onPlain->show();
        plain->show();
        // Polled because the fill is expected to appear only after the widgets are shown. Apply
        // must then use the colour of the plain parent's Window role.
        QTRY_VERIFY(onPlain->autoFillBackground());
        QCOMPARE(onPlain->palette().color(onPlain->backgroundRole()),
                 plain->palette().color(QPalette::Window));
    }

    void statisticsShowDashesWhenIdle() {
        Open();
        // With no recording running, all four statistics show a single dash.
        for (QLabel* label : {form->WrittenLB, form->InBufferLB, form->PacketsLostLB, form->TimeLB}) {
            QCOMPARE(label->text(), QString("-"));
        }
        form->SetFileName(dir.filePath("s1.ogg").toStdString());
        form->StartStopAC->trigger();
        // Waits up to 3 s for the first elapsed time. The prefix fits any time under ten seconds.
        QTRY_VERIFY_WITH_TIMEOUT(form->TimeLB->text().startsWith("0.00:00:0"), 3000);
        QVERIFY(form->WrittenLB->text().endsWith(" KB"));
        // StartStopAC toggles, so this second trigger stops the recording.
        form->StartStopAC->trigger();
        // What the recording came to stays until the next one starts.
        QVERIFY(form->TimeLB->text().startsWith("0.00:00:0"));
        // The buffer figure clears on stop, while the elapsed time stays.
        QCOMPARE(form->InBufferLB->text(), QString("-"));
        form->StartStopAC->trigger();
        // Starting again clears the time. The last trigger stops that recording, so cleanup finds
        // it idle.
        QCOMPARE(form->TimeLB->text(), QString("-"));
        form->StartStopAC->trigger();
    }

    void levelTrackBarSetsTheFactor() {
        Open();
        // Position 100 gives factor 2 and -100 gives factor 0.5. The label shows 20·log10(factor)
        // with one decimal and a sign: 20·log10(2) ≈ 6.02, shown as +6.0 dB, and position 0 shows
        // +0.0 dB.
        form->NormalizeLevelTB->setValue(100);
        QCOMPARE(NormQuery("factor"), std::string("2.000000"));
        QCOMPARE(form->NormalizeLevelLB->text(), QString("+6.0 dB"));
        form->NormalizeLevelTB->setValue(-100);
        QCOMPARE(NormQuery("factor"), std::string("0.500000"));
        QCOMPARE(form->NormalizeLevelLB->text(), QString("-6.0 dB"));
        form->NormalizeLevelTB->setValue(0);
        QCOMPARE(form->NormalizeLevelLB->text(), QString("+0.0 dB"));
    }

    void modesAndRecoveryControls() {
        Open();
        // "Off" disables both the level and the dead interval. "Static" enables the level but not
        // the slope. Only the smart mode enables the slope.
        form->NoNormalizeRB->setChecked(true);
        QCOMPARE(NormQuery("mode"), std::string("off"));
        QVERIFY(!form->NormalizeLevelTB->isEnabled());
        QVERIFY(!form->DeadIntervalUD->isEnabled());
        form->StaticNormalizeRB->setChecked(true);
        QCOMPARE(NormQuery("mode"), std::string("static"));
        QVERIFY(form->NormalizeLevelTB->isEnabled());
        QVERIFY(!form->SlopeUD->isEnabled());
        form->SmartNormalizeRB->setChecked(true);
        QVERIFY(form->SlopeUD->isEnabled());
        form->DeadIntervalUD->setValue(2);
        // The dead interval is kept in tenths of a second, so position 2 becomes 0.2.
        QCOMPARE(NormQuery("deadinterval"), std::string("0.200000"));
        form->SlopeUD->setValue(0);
        // The slope is a position in a table of values: 0 gives 250, 12 gives 25000 and 20 gives
        // 360000.
        QCOMPARE(NormQuery("slope"), std::string("250.000000"));
        form->SlopeUD->setValue(20);
        QCOMPARE(NormQuery("slope"), std::string("360000.000000"));
        form->SlopeUD->setValue(25);  // beyond the table: the control keeps to 20
        QCOMPARE(form->SlopeUD->value(), 20);
        // Typing sends nothing until the edit is left.
        form->DeadIntervalUD->setFocus();
        form->DeadIntervalUD->selectAll();
        QTest::keyClicks(form->DeadIntervalUD, "150");
        QCOMPARE(NormQuery("deadinterval"), std::string("0.200000"));
        // Leaving the edit with Tab commits the typed 150, which is sent as 15 seconds.
        QTest::keyClick(form->DeadIntervalUD, Qt::Key_Tab);
        QCOMPARE(form->DeadIntervalUD->value(), 150);
        QCOMPARE(NormQuery("deadinterval"), std::string("15.000000"));
    }

    // Each typed value must be clamped into range when the edit is left. The dead interval runs
    // from 1 to 18000 and the slope from 0 to 20.
    void typedRecoveryValuesAreClampedIntoTheirRange() {
        Open();
        struct {
            QSpinBox* edit;
            const char* typed;
            int position;
        } cases[] = {
            {form->DeadIntervalUD, "20000", 18000},
            {form->DeadIntervalUD, "0", 1},
            {form->DeadIntervalUD, "18000", 18000},
            {form->SlopeUD, "25", 20},
            {form->SlopeUD, "0", 0},
            {form->SlopeUD, "12", 12},
        };
        for (const auto& c : cases) {
            for (Qt::Key leave : {Qt::Key_Tab, Qt::Key_Return}) {
                // Each run starts from 5, so a value left over from the previous case cannot pass.
                // Tab and Return are both tried as ways of leaving the edit.
                c.edit->setValue(5);
                c.edit->setFocus();
                c.edit->selectAll();
                QTest::keyClicks(c.edit, c.typed);
                QTest::keyClick(c.edit, leave);
                QVERIFY2(c.edit->value() == c.position,
                         qPrintable(QString("%1 typed, %2 shown").arg(c.typed).arg(c.edit->value())));
            }
        }
        // The last case leaves the slope at position 12, whose table value is 25000.
        QCOMPARE(NormQuery("slope"), std::string("25000.000000"));  // position 12
    }

    // The preset holds only a NORM filter in slot 0. Loading it must insert a statistics filter at
    // slot 0 and move NORM to slot 1.
    void aFilterFileWithOnlyNormalizationGetsStatisticsInFront() {
        const QString file = dir.filePath("norm.qfs");
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(
            "[Quillwave Settings]\nContent=Filter Preset All\nVersion=1\n[Filter Settings]\nCount=1\n"
            "Slot 0=0\n[Filter Settings Slot 0]\nClass=NORM\n[Filter Settings Slot 0 NORM]\nEnabled=1\n"
            "Factor=4.000000\nMode=decrease\nDeadInterval=2.500000\nSlope=1200\n");
        f.close();
        Open("-filter \"" + file.toStdString() + "\"");
        QCOMPARE(form->QueryText("filter get 0"), std::string("STATS"));
        QCOMPARE(form->QueryText("filter get 1"), std::string("NORM"));
        QCOMPARE(form->NormSlotIndex(), 1);
        QVERIFY(form->DecreaseNormalizeRB->isChecked());
        // Factor 4 gives 20·log10(4) ≈ 12.04, shown as +12.0 dB.
        QCOMPARE(form->NormalizeLevelLB->text(), QString("+12.0 dB"));
        // Dead interval 2.5 s is 25 tenths.
        QCOMPARE(form->DeadIntervalUD->value(), 25);
        QCOMPARE(form->SlopeUD->value(), 3);  // 1200 is nearest to 1000
    }

    // The preset holds NORM filters in slots 0 and 2, with slot 1 empty. Inserting statistics at 0
    // moves each slot up by one, so the gap moves to 2 and the second NORM to 3.
    void statisticsPutInFrontMovesEveryFilterBehindItUpOneSlotGapsIncluded() {
        const QString file = dir.filePath("gap.qfs");
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        const char* norm = "Enabled=1\nFactor=4.000000\nMode=decrease\nDeadInterval=2.500000\nSlope=1200\n";
        f.write(QByteArray("[Quillwave Settings]\nContent=Filter Preset All\nVersion=1\n[Filter Settings]\n"
                           "Count=2\nSlot 0=0\nSlot 1=2\n[Filter Settings Slot 0]\nClass=NORM\n"
                           "[Filter Settings Slot 0 NORM]\n") +
                norm + "[Filter Settings Slot 2]\nClass=NORM\n[Filter Settings Slot 2 NORM]\n" + norm);
        f.close();
        Open("-filter \"" + file.toStdString() + "\"");
        QCOMPARE(form->QueryText("filter get 0"), std::string("STATS"));
        QCOMPARE(form->QueryText("filter get 1"), std::string("NORM"));
        QCOMPARE(form->QueryText("filter get empty 2"), std::string("1"));
        QCOMPARE(form->QueryText("filter get 3"), std::string("NORM"));
        // NormSlotIndex points at the first NORM, not the one at slot 3.
        QCOMPARE(form->NormSlotIndex(), 1);
    }

    void firstStartAndQuitStoreTheWholeState() {
        // With -quit, the form closes by itself after starting. It gets 3 s to do so.
        Open("-quit");
        QTRY_VERIFY_WITH_TIMEOUT(!form->isVisible(), 3000);
        // Writes the hive to registry.reg, so the file read below holds what the form stored.
        RegistryHive::Instance().Save();
        const QString hive = [&] {
            QFile f(dir.filePath("registry.reg"));
            f.open(QIODevice::ReadOnly);
            return QString::fromUtf8(f.readAll());
        }();
        const QString key = "[HKEY_CURRENT_USER\\SOFTWARE\\Brassmoor\\Quillwave";
        // Each needle is a key header followed by its first value. The test checks each section
        // that a first start creates: window position, global options, the active FLAC encoder,
        // and both filter slots.
        for (const QString& needle :
             {key + "\\MainFM]\n\"Left\"=", key + "\\Global]\n\"ConfirmOverwrite\"=dword:00000001",
              key + "\\Encoder Settings]\n\"Active\"=\"FLAC\"", key + "\\Encoder Settings\\FLAC]\n\"Rate\"=",
              key + "\\Filter Settings\\Slot 0]\n\"Class\"=\"STATS\"",
              key + "\\Filter Settings\\Slot 1]\n\"Class\"=\"NORM\"",
              // Closing while idle keeps the name: only a recording moves it on.
              QString("\"Filename\"=\"Snippet1.flac\"")}) {
            QVERIFY2(hive.contains(needle), qPrintable(needle));
        }
        // The next start shows the same state.
        form.reset();
        // Opens a second form over the same registry file. It must load the stored file name and
        // filter chain.
        Open();
        QCOMPARE(form->FileName(), std::string("Snippet1.flac"));
        QCOMPARE(form->QueryText("filter get 1"), std::string("NORM"));
    }

    void globalSettingsDialogOkAndCancel() {
        TGlobalSettingsFM dialog;
        dialog.Settings.ConfirmOverwrite = true;
        // exec runs a modal loop, and the timer fires inside it. Using the dialog as the timer's
        // context ties the callback to the dialog's lifetime.
        QTimer::singleShot(50, &dialog, [&] {
            dialog.ConfirmOverwriteCB->setChecked(false);
            dialog.CancelBT->click();
        });
        QCOMPARE(dialog.exec(), int(QDialog::Rejected));
        // After Cancel, the change made in the dialog must not reach Settings.
        QVERIFY(dialog.Settings.ConfirmOverwrite);
        QTimer::singleShot(50, &dialog, [&] {
            dialog.ConfirmOverwriteCB->setChecked(false);
            dialog.TrayLargePeakBarCB->setChecked(true);
            dialog.OKBT->click();
        });
        QCOMPARE(dialog.exec(), int(QDialog::Accepted));
        QVERIFY(!dialog.Settings.ConfirmOverwrite);
        QVERIFY(dialog.Settings.TrayLargePeakBar);
        // The large peak bar option must be visible in the dialog, not only stored in Settings.
        QVERIFY(dialog.TrayLargePeakBarCB->isVisibleTo(&dialog));
    }

    void globalSettingsTagsReachTheRecordingAndAreStored() {
        Open();
        // Creates the settings dialog ahead of time so the test can reach its edits before
        // SettingsAC opens it.
        form->BuildAuxForms();
        TGlobalSettingsFM* dialog = form->GlobalSettingsFM;
        const struct {
            QLineEdit* edit;
            QString value;
            const char* command;
        } cases[] = {{dialog->TitleED, "Café – Ünïcode %Y", "tags get title"},
                     {dialog->ArtistED, "", "tags get artist"},
                     {dialog->AlbumED, "An album", "tags get album"},
                     {dialog->CommentED, "say \"hi\"", "tags get comment"}};
        QTimer::singleShot(50, dialog, [&] {
            for (const auto& c : cases) {
                QVERIFY(!c.edit->accessibleName().isEmpty());
                c.edit->setText(c.value);
            }
            const QString shots = qEnvironmentVariable("QUILLWAVE_SCREENSHOTS");
            if (!shots.isEmpty())
                dialog->grab().save(QDir(shots).filePath("settings.png"));
            dialog->OKBT->click();
        });
        // Blocks while the dialog is open. The timer fills in the edits and clicks OK from inside
        // that modal loop.
        form->SettingsAC->trigger();
        for (const auto& c : cases)
            QCOMPARE(QString::fromStdString(form->QueryText(c.command)), c.value);
        // Stored at the close and handed to the recording again at the next start.
        form->close();
        form.reset();
        Open();
        for (const auto& c : cases)
            QCOMPARE(QString::fromStdString(form->QueryText(c.command)), c.value);
        QCOMPARE(QString::fromStdString(form->Settings().Tags.Title), cases[0].value);
    }

    void oggDialogListsFollowRateAndChannels() {
        TOggConverter converter;
        TOggSettingsFM form(converter);
        form.FormShow();
        // A default Ogg converter shows 44100 Hz, a 96 to 192 range and quality position 10, shown
        // as 0.50. Quality mode is on, so only the quality group is visible.
        QCOMPARE(form.SampleRateCB->currentText(), QString("44100 Hz"));
        QCOMPARE(Items(form.MinRateCB), QStringList({"64", "80", "96", "112", "128", "160", "192", "224",
                                                     "256", "320", "384", "448"}));
        QCOMPARE(form.MinRateCB->currentText(), QString("96"));
        QCOMPARE(form.MaxRateCB->currentText(), QString("192"));
        QVERIFY(!form.LockBitRatesCB->isChecked());
        QCOMPARE(form.QualityTB->value(), 10);
        QCOMPARE(form.QualityLB->text(), QString("0.50"));
        QVERIFY(form.QualitySettingsGB->isVisibleTo(&form));
        QVERIFY(!form.BitRateSettingsGB->isVisibleTo(&form));
        form.MonoRB->setChecked(true);
        // Index 0 is 8000 Hz. Switching to mono at this rate shrinks the list of bit rates.
        form.SampleRateCB->setCurrentIndex(0);  // 8000 Hz mono: 8 to 41 kbit/s
        QCOMPARE(Items(form.MinRateCB), QStringList({"8", "12", "16", "20", "24", "28", "32", "40"}));
        // When a selected rate drops out of the list, the minimum falls back to the lowest entry
        // and the maximum to the highest.
        QCOMPARE(form.MinRateCB->currentText(), QString("8"));   // 96 is gone: the lowest
        QCOMPARE(form.MaxRateCB->currentText(), QString("40"));  // 192 is gone: the highest
        form.BitRateModeRB->setChecked(true);
        QVERIFY(form.BitRateSettingsGB->isVisibleTo(&form));
        form.LockBitRatesCB->setChecked(true);
        // With the rates locked, the maximum box is disabled and follows the minimum's index.
        QVERIFY(!form.MaxRateCB->isEnabled());
        QCOMPARE(form.MaxRateCB->currentIndex(), form.MinRateCB->currentIndex());
        form.MinRateCB->setCurrentIndex(2);
        QCOMPARE(form.MaxRateCB->currentIndex(), 2);
        form.QualityTB->setValue(20);
        // The expected values after OK: index 2 is "16", so both limits become 16·1024. Quality
        // position 20 becomes 255. Bit rate mode turns QualityMode off.
        form.OKBTClick();
        QCOMPARE(*converter.getInputFormat(), (TSampleFormat{8000, 16, 1}));
        QVERIFY(!converter.QualityMode);
        QCOMPARE(converter.Quality, 255);
        QCOMPARE(converter.MinBitRate, 16 * 1024);
        QCOMPARE(converter.MaxBitRate, 16 * 1024);
    }

    void oggDialogKeepsItsSizeInBothModes() {
        TOggConverter converter;
        TOggSettingsFM form(converter);
        form.FormShow();
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // Records the size and the positions of the window and the OK button, so switching modes
        // can be checked against them.
        const QSize size = form.size();
        const QRect ok = form.OKBT->geometry();
        const QRect quality = form.QualitySettingsGB->geometry();
        form.BitRateModeRB->setChecked(true);
        QTest::qWait(50);
        QVERIFY(form.BitRateSettingsGB->isVisible());
        QCOMPARE(form.size(), size);
        QCOMPARE(form.OKBT->geometry(), ok);
        // The bit rate group must take exactly the place of the quality group.
        QCOMPARE(form.BitRateSettingsGB->geometry(), quality);
        form.QualityModeRB->setChecked(true);
        QTest::qWait(50);
        QCOMPARE(form.size(), size);
        QCOMPARE(form.OKBT->geometry(), ok);
    }

    void oggDialogReadsLockedRatesAndCancelChangesNothing() {
        TOggConverter converter;
        converter.QualityMode = false;
        // Equal minimum and maximum rates make the dialog open with the lock checked and bit rate
        // mode selected.
        converter.MinBitRate = converter.MaxBitRate = 128 * 1024;
        converter.Quality = 0;
        TOggSettingsFM form(converter);
        form.FormShow();
        QVERIFY(form.LockBitRatesCB->isChecked());
        QVERIFY(form.BitRateModeRB->isChecked());
        QCOMPARE(form.QualityTB->value(), 0);
        form.MonoRB->setChecked(true);
        // reject must write nothing back: the converter keeps 2 channels and 128·1024.
        form.reject();
        QCOMPARE(converter.getInputFormat()->Channels, 2);
        QCOMPARE(converter.MinBitRate, 128 * 1024);
    }

    void aboutWindowListsTheEncoders() {
        Open();
        form->BuildAuxForms();
        form->AboutFM->FormShow();
        const QString text = form->AboutFM->EncodersMO->toPlainText();
        // The About text lists each encoder with its description. It checks the Ogg Vorbis entry
        // and that the Null encoder is absent.
        QVERIFY(text.contains("- Ogg Vorbis\n\nVersion 1.0; Using Ogg Vorbis Compression"));
        QVERIFY(!text.contains("- Null"));
        QVERIFY(form->AboutFM->VersionLB->text().startsWith("Version "));
    }

    void playAndDeleteTheLastFile() {
        Open();
        // Schedules a click on the given button of whatever message box is modal 50 ms later. It
        // must be called before the trigger, because the trigger blocks inside the message box's
        // loop.
        auto answer = [](QMessageBox::StandardButton button) {
            QTimer::singleShot(50, [button] {
                if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                    box->button(button)->click();
                }
            });
        };
        QVERIFY(!form->DeleteLastFileAC->isEnabled());
        answer(QMessageBox::Ok);
        // With nothing recorded yet, Play only shows a message, which is answered with Ok.
        form->PlayAC->trigger();  // "Please record something first."
        form->SetFileName(dir.filePath("d.ogg").toStdString());
        form->StartStopAC->trigger();
        // Records 300 ms of silence, so a file exists for the delete action.
        QTest::qWait(300);
        form->StartStopAC->trigger();
        QVERIFY(QFile::exists(dir.filePath("d.ogg")));
        QVERIFY(form->DeleteLastFileAC->isEnabled());
        answer(QMessageBox::No);
        // Answering No keeps the file.
        form->DeleteLastFileAC->trigger();
        QVERIFY(QFile::exists(dir.filePath("d.ogg")));
        answer(QMessageBox::Yes);
        form->DeleteLastFileAC->trigger();
        QVERIFY(!QFile::exists(dir.filePath("d.ogg")));
        // After a delete, the last file label shows "none" and sending is disabled.
        QCOMPARE(form->LastFileNameLB->text(), QString("none"));
        QVERIFY(!form->SendLastFileAC->isEnabled());
    }
};

// The moc include below is needed because Q_OBJECT is declared in this .cpp file.
QTEST_MAIN(PanelsTest)
#include "panels_test.moc"
