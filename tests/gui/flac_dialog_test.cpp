// The FLAC settings dialog.
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QTest>
#include <QTimer>

#include "app/forms/converter_dialogs.h"
#include "app/forms/flac_settings_form.h"
#include "combo_items.h"
#include "encoders/flac_converter.h"

class FlacDialogTest : public QObject {
    Q_OBJECT

  private slots:
    // Checks the dialog as built, without FormShow, so it shows the form's own defaults and not
    // values read from the converter.
    void captionsAndItems() {
        TFlacConverter converter;
        TFlacSettingsFM form(converter);
        QCOMPARE(form.windowTitle(), QString("FLAC Settings"));
        QCOMPARE(form.InputFormatGB->title(), QString("Input format"));
        QCOMPARE(form.CompressionGB->title(), QString("Compression"));
        QCOMPARE(Items(form.SampleRateCB), QStringList({"8000 Hz", "11025 Hz", "16000 Hz", "22050 Hz",
                                                        "32000 Hz", "44100 Hz", "48000 Hz", "96000 Hz"}));
        QCOMPARE(Items(form.LevelCB),
                 QStringList({"0 (fastest)", "1", "2", "3", "4", "5 (default)", "6", "7", "8 (smallest)"}));
        QCOMPARE(form.VerifyCB->text(), QString("&Verify each frame while encoding"));
        QVERIFY(form.StereoRB->isChecked());
        QVERIFY(form.OKBT->isDefault());
        QCOMPARE(form.CancelBT->text(), QString("Cancel"));
        // The label is matched by both its text and its buddy. The buddy link to LevelCB is what
        // lets Alt+L move focus there.
        bool labelled = false;
        for (QLabel* label : form.findChildren<QLabel*>())
            labelled |= label->text() == "Compression &level:" && label->buddy() == form.LevelCB;
        QVERIFY(labelled);
    }

    // Alt+L reaches the level, Alt+V the check box.
    void mnemonicsReachTheirControls() {
        TFlacConverter converter;
        TFlacSettingsFM form(converter);
        form.FormShow();
        form.show();
        // Key clicks reach mnemonics only in the active window, so the test waits for activation
        // first.
        QVERIFY(QTest::qWaitForWindowActive(&form));
        // For a person to look at: QUILLWAVE_SCREENSHOTS names a folder.
        const QString shots = qEnvironmentVariable("QUILLWAVE_SCREENSHOTS");
        if (!shots.isEmpty())
            form.grab().save(QDir(shots).filePath("flac.png"));
        QTest::keyClick(&form, Qt::Key_L, Qt::AltModifier);
        QCOMPARE(QApplication::focusWidget(), form.LevelCB);
        QTest::keyClick(&form, Qt::Key_V, Qt::AltModifier);
        // The check box state is polled with QTRY_VERIFY rather than read once.
        QTRY_VERIFY(form.VerifyCB->isChecked());
    }

    void showReadsTheConverter_data() {
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("level");
        QTest::addColumn<bool>("verify");
        QTest::addColumn<int>("rateIndex");
        QTest::addColumn<bool>("stereo");
        QTest::addColumn<int>("levelIndex");
        // In each row, rateIndex, stereo and levelIndex are the form state expected from rate,
        // channels and level.
        QTest::newRow("22050 mono fastest") << 22050 << 1 << 0 << false << 3 << false << 0;
        // 12000 Hz is not in the list, so the form falls back to index 5, 44100 Hz.
        QTest::newRow("rate not listed") << 12000 << 2 << 5 << true << 5 << true << 5;
        // 96000 Hz is the eighth item, index 7.
        QTest::newRow("96000 smallest") << 96000 << 2 << 8 << false << 7 << true << 8;
        // Level 12 is outside 0 to 8, so the form falls back to index 5, "5 (default)".
        QTest::newRow("level out of range") << 8000 << 1 << 12 << true << 0 << false << 5;
    }

    void showReadsTheConverter() {
        QFETCH(int, rate);
        QFETCH(int, channels);
        QFETCH(int, level);
        QFETCH(bool, verify);
        TFlacConverter converter;
        converter.setInputFormat({rate, 16, channels});
        // Both fields are set directly before the form is built, so FormShow reads them.
        converter.CompressionLevel = level;
        converter.Verify = verify;
        TFlacSettingsFM form(converter);
        form.FormShow();
        QTEST(form.SampleRateCB->currentIndex(), "rateIndex");
        QTEST(form.StereoRB->isChecked(), "stereo");
        QCOMPARE(form.MonoRB->isChecked(), !form.StereoRB->isChecked());
        QTEST(form.LevelCB->currentIndex(), "levelIndex");
        QCOMPARE(form.VerifyCB->isChecked(), verify);
    }

    void okWritesTheSelectionBackAndCancelDoesNot() {
        // Both passes make the same edits; only the button pressed differs.
        for (const bool ok : {true, false}) {
            TFlacConverter converter;
            converter.setInputFormat({44100, 8, 2});
            TFlacSettingsFM form(converter);
            form.FormShow();
            form.SampleRateCB->setCurrentIndex(0);
            form.MonoRB->setChecked(true);
            form.LevelCB->setCurrentIndex(8);
            form.VerifyCB->setChecked(true);
            QTest::mouseClick(ok ? form.OKBT : form.CancelBT, Qt::LeftButton);
            QCOMPARE(form.result(), int(ok ? QDialog::Accepted : QDialog::Rejected));
            // On OK, rate and channels change while the 8-bit sample size is kept.
            const TSampleFormat expected = ok ? TSampleFormat{8000, 8, 1} : TSampleFormat{44100, 8, 2};
            QCOMPARE(*converter.getInputFormat(), expected);
            // With Cancel, the level stays at 5, the value of a freshly made converter.
            QCOMPARE(converter.CompressionLevel, ok ? 8 : 5);
            QCOMPARE(converter.Verify, ok);
        }
    }

    // Configure shows the dialog modally, with OK focused, and applies what OK confirms.
    void configureShowsTheDialog() {
        RegisterConverterDialogs();
        TFlacConverter converter;
        bool seen = false;
        // The timer fires inside Configure's modal loop. If no TFlacSettingsFM is modal, it
        // returns and seen stays false.
        QTimer::singleShot(50, [&] {
            auto* form = qobject_cast<TFlacSettingsFM*>(QApplication::activeModalWidget());
            if (form == nullptr)
                return;
            seen = true;
            QCOMPARE(form->focusWidget(), form->OKBT);
            // Index 2 in the level list is level 2.
            form->LevelCB->setCurrentIndex(2);
            form->OKBT->click();
        });
        // Configure returns only once the dialog has closed, so the level can be read straight
        // after.
        converter.Configure();
        QVERIFY(seen);
        QCOMPARE(converter.CompressionLevel, 2);
    }
};

QTEST_MAIN(FlacDialogTest)
#include "flac_dialog_test.moc"
