// The Opus settings dialog.
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QTest>
#include <QTimer>

#include "app/forms/converter_dialogs.h"
#include "app/forms/opus_settings_form.h"
#include "combo_items.h"
#include "encoders/opus_converter.h"

// Test class for the Opus settings dialog. Every slot builds its own TOpusConverter and
// TOpusSettingsFM, so no state carries over from one test function to the next.
class OpusDialogTest : public QObject {
    Q_OBJECT

  private slots:
    // Checks the captions and the combo box lists. The index checks in the data-driven test below
    // depend on the order of these items; for example, 48000 Hz is index 7 and "Voice (speech)" is
    // index 1.
    void captionsAndItems() {
        TOpusConverter converter;
        TOpusSettingsFM form(converter);
        QCOMPARE(form.windowTitle(), QString("Opus Settings"));
        QCOMPARE(form.InputFormatGB->title(), QString("Input format"));
        QCOMPARE(form.EncodingGB->title(), QString("Encoding"));
        QCOMPARE(Items(form.SampleRateCB), QStringList({"8000 Hz", "12000 Hz", "16000 Hz", "22050 Hz",
                                                        "24000 Hz", "32000 Hz", "44100 Hz", "48000 Hz"}));
        QCOMPARE(Items(form.ApplicationCB), QStringList({"Audio (music and mixed sound)", "Voice (speech)"}));
        QCOMPARE(Items(form.ComplexityCB), QStringList({"0 (fastest)", "1", "2", "3", "4", "5", "6", "7", "8",
                                                        "9", "10 (best, default)"}));
        QCOMPARE(Items(form.RateControlCB),
                 QStringList({"Variable (VBR)", "Constrained variable (CVBR)", "Constant (CBR)"}));
        QCOMPARE(form.AutoBitrateCB->text(),
                 QString("&Automatic bit rate (64 kbit/s stereo, 32 kbit/s mono)"));
        // The spin box range is 6 to 510. The "out of range" row below stores 900, which lies
        // outside it.
        QCOMPARE(form.BitrateUD->minimum(), 6);
        QCOMPARE(form.BitrateUD->maximum(), 510);
        QVERIFY(form.OKBT->isDefault());
        QCOMPARE(form.CancelBT->text(), QString("Cancel"));
        // Each caption must be found on a QLabel whose buddy is the listed control. Without the
        // buddy, the mnemonic in the caption would not move focus to that control.
        const struct {
            const char* caption;
            QWidget* control;
        } labels[] = {{"&Bit rate:", form.BitrateUD},
                      {"A&pplication:", form.ApplicationCB},
                      {"&Complexity:", form.ComplexityCB},
                      {"&Rate control:", form.RateControlCB}};
        for (const auto& l : labels) {
            bool labelled = false;
            // Scans every label on the form rather than a fixed one, so the layout can place the
            // labels anywhere. Any single match counts.
            for (QLabel* label : form.findChildren<QLabel*>())
                labelled |= label->text() == l.caption && label->buddy() == l.control;
            QVERIFY2(labelled, l.caption);
        }
    }

    // Each mnemonic reaches its control; Alt+A switches the automatic bit rate.
    void mnemonicsReachTheirControls() {
        TOpusConverter converter;
        TOpusSettingsFM form(converter);
        // FormShow loads the converter's values into the controls before the window appears.
        // Without it, the auto bit rate check below would depend on the widget defaults instead of
        // the converter.
        form.FormShow();
        form.show();
        // Key clicks go to the active window, so the test waits for activation before sending Alt
        // shortcuts.
        QVERIFY(QTest::qWaitForWindowActive(&form));
        // For a person to look at: QUILLWAVE_SCREENSHOTS names a folder.
        const QString shots = qEnvironmentVariable("QUILLWAVE_SCREENSHOTS");
        // The screenshot is taken only when the variable is set. It does not affect the result.
        if (!shots.isEmpty())
            form.grab().save(QDir(shots).filePath("opus.png"));
        QVERIFY(form.AutoBitrateCB->isChecked());
        QTest::keyClick(&form, Qt::Key_A, Qt::AltModifier);
        // Polled with QTRY because the toggle may arrive through the event loop after the key
        // click returns.
        QTRY_VERIFY(!form.AutoBitrateCB->isChecked());
        const struct {
            Qt::Key key;
            QWidget* control;
        } keys[] = {{Qt::Key_B, form.BitrateUD},
                    {Qt::Key_P, form.ApplicationCB},
                    {Qt::Key_C, form.ComplexityCB},
                    {Qt::Key_R, form.RateControlCB}};
        // Each Alt+letter must put focus on the buddy of the label that carries that mnemonic.
        for (const auto& k : keys) {
            QTest::keyClick(&form, k.key, Qt::AltModifier);
            QCOMPARE(QApplication::focusWidget(), k.control);
        }
    }

    // One row per converter state. The first five columns go into the converter; the last five are
    // what the dialog must show. In "rate not listed", 11025 Hz is not in the list, so the dialog
    // shows index 7 (48000 Hz). In "out of range", bit rate 900 turns on automatic mode and shows
    // 32 for mono. Complexity 12 shows index 10, and control 7 shows index 0.
    void showReadsTheConverter_data() {
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("bitrate");
        QTest::addColumn<int>("complexity");
        QTest::addColumn<int>("control");
        QTest::addColumn<int>("rateIndex");
        QTest::addColumn<bool>("automatic");
        QTest::addColumn<int>("shownBitrate");
        QTest::addColumn<int>("complexityIndex");
        QTest::addColumn<int>("controlIndex");
        QTest::newRow("defaults") << 48000 << 2 << 0 << 10 << 0 << 7 << true << 64 << 10 << 0;
        QTest::newRow("mono automatic") << 16000 << 1 << 0 << 0 << 2 << 2 << true << 32 << 0 << 2;
        QTest::newRow("rate not listed, 96 kbit/s")
            << 11025 << 2 << 96 << 5 << 1 << 7 << false << 96 << 5 << 1;
        QTest::newRow("out of range") << 44100 << 1 << 900 << 12 << 7 << 6 << true << 32 << 10 << 0;
    }

    void showReadsTheConverter() {
        QFETCH(int, rate);
        QFETCH(int, channels);
        QFETCH(int, bitrate);
        QFETCH(int, complexity);
        QFETCH(int, control);
        TOpusConverter converter;
        // The middle value, 16, is the bit depth. The dialog has no control for it.
        converter.setInputFormat({rate, 16, channels});
        converter.Bitrate = bitrate;
        converter.Complexity = complexity;
        converter.RateControl = static_cast<TOpusConverter::TRateControl>(control);
        // Application is tied to the channel count here, so the ApplicationCB check can be derived
        // from channels alone.
        converter.Application = channels == 1 ? TOpusConverter::kVoice : TOpusConverter::kAudio;
        TOpusSettingsFM form(converter);
        form.FormShow();
        QTEST(form.SampleRateCB->currentIndex(), "rateIndex");
        QCOMPARE(form.StereoRB->isChecked(), channels == 2);
        QCOMPARE(form.MonoRB->isChecked(), channels == 1);
        QTEST(form.AutoBitrateCB->isChecked(), "automatic");
        // The bit rate box is enabled exactly when the automatic box is unchecked.
        QCOMPARE(form.BitrateUD->isEnabled(), !form.AutoBitrateCB->isChecked());
        QTEST(form.BitrateUD->value(), "shownBitrate");
        QCOMPARE(form.ApplicationCB->currentIndex(), channels == 1 ? 1 : 0);
        QTEST(form.ComplexityCB->currentIndex(), "complexityIndex");
        QTEST(form.RateControlCB->currentIndex(), "controlIndex");
    }

    // Two OK cases, one manual and one automatic, and one Cancel case. After Cancel, every field
    // must keep its prior value. The Cancel checks also show the converter's defaults: kAudio,
    // complexity 10 and kVBR.
    void okWritesTheSelectionBackAndCancelDoesNot() {
        const struct {
            bool ok;
            bool automatic;
        } cases[] = {{true, false}, {true, true}, {false, false}};
        for (const auto& c : cases) {
            TOpusConverter converter;
            // Uses 8 bits on purpose: the expected format after OK keeps 8. The dialog changes
            // only the rate and the channels.
            converter.setInputFormat({48000, 8, 2});
            converter.Bitrate = 100;
            TOpusSettingsFM form(converter);
            form.FormShow();
            // Index 1 is 12000 Hz, which appears in the expected format below.
            form.SampleRateCB->setCurrentIndex(1);
            form.MonoRB->setChecked(true);
            form.AutoBitrateCB->setChecked(c.automatic);
            if (!c.automatic)
                form.BitrateUD->setValue(24);
            form.ApplicationCB->setCurrentIndex(1);
            form.ComplexityCB->setCurrentIndex(3);
            form.RateControlCB->setCurrentIndex(2);
            QTest::mouseClick(c.ok ? form.OKBT : form.CancelBT, Qt::LeftButton);
            QCOMPARE(form.result(), int(c.ok ? QDialog::Accepted : QDialog::Rejected));
            const TSampleFormat expected = c.ok ? TSampleFormat{12000, 8, 1} : TSampleFormat{48000, 8, 2};
            QCOMPARE(*converter.getInputFormat(), expected);
            // With OK, automatic mode writes bit rate 0 and manual mode writes the typed 24. With
            // Cancel, the stored 100 is kept.
            QCOMPARE(converter.Bitrate, c.ok ? (c.automatic ? 0 : 24) : 100);
            QCOMPARE(converter.Application, c.ok ? TOpusConverter::kVoice : TOpusConverter::kAudio);
            QCOMPARE(converter.Complexity, c.ok ? 3 : 10);
            // RateControlCB index 2 maps to kCBR. This matches the order Variable, Constrained
            // variable, Constant.
            QCOMPARE(converter.RateControl, c.ok ? TOpusConverter::kCBR : TOpusConverter::kVBR);
        }
    }

    // The automatic bit rate shows what it will be for the channels chosen.
    void theAutomaticBitRateFollowsTheChannels() {
        TOpusConverter converter;
        TOpusSettingsFM form(converter);
        form.FormShow();
        // A default converter starts in automatic mode, showing 64 for stereo. Switching to mono
        // changes the shown value to 32.
        QCOMPARE(form.BitrateUD->value(), 64);
        form.MonoRB->setChecked(true);
        QCOMPARE(form.BitrateUD->value(), 32);
        form.AutoBitrateCB->setChecked(false);
        form.BitrateUD->setValue(200);
        form.StereoRB->setChecked(true);
        // Once automatic mode is off, a manual 200 stays when the channels change back to stereo.
        QCOMPARE(form.BitrateUD->value(), 200);
    }

    // Configure shows the dialog modally, with OK focused, and applies what OK confirms.
    void configureShowsTheDialog() {
        RegisterConverterDialogs();
        TOpusConverter converter;
        bool seen = false;
        // Configure blocks in the dialog's modal loop, so the timer fires inside that loop. If no
        // Opus dialog is the active modal widget, the lambda leaves `seen` false and the check
        // after Configure fails.
        QTimer::singleShot(50, [&] {
            auto* form = qobject_cast<TOpusSettingsFM*>(QApplication::activeModalWidget());
            if (form == nullptr)
                return;
            seen = true;
            // A failing QCOMPARE here returns only from the lambda, but QTest still records the
            // failure.
            QCOMPARE(form->focusWidget(), form->OKBT);
            form->ComplexityCB->setCurrentIndex(2);
            form->OKBT->click();
        });
        // Returns after OK has closed the dialog. The complexity chosen in the lambda must then be
        // applied to the converter.
        converter.Configure();
        QVERIFY(seen);
        QCOMPARE(converter.Complexity, 2);
    }
};

// The moc include below is needed because Q_OBJECT is declared in this .cpp file.
QTEST_MAIN(OpusDialogTest)
#include "opus_dialog_test.moc"
