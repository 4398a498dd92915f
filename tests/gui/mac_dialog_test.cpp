// The Monkey's Audio settings dialog.
#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QTimer>

#include "app/forms/converter_dialogs.h"
#include "app/forms/mac_settings_form.h"
#include "combo_items.h"
#include "encoders/mac_converter.h"

// Each slot builds its own TMACConverter and TMACSettingsFM on the stack, so no state carries from
// one slot to the next; the dialog is driven directly through its public controls rather than
// through Configure, except in the last slot.
class MacDialogTest : public QObject {
    Q_OBJECT

  private slots:
    void captionsAndItems() {
        TMACConverter converter;
        TMACSettingsFM form(converter);
        QCOMPARE(form.windowTitle(), QString("Monkey's Audio Settings"));
        QCOMPARE(form.InputFormatGB->title(), QString("Input format"));
        QCOMPARE(form.BitRateSettingsGB->title(), QString("Quality settings"));
        // The seven rates are listed in ascending order, so a combo index is a position in this
        // list: 3 is 22050 Hz, 5 is 44100 Hz, 6 is 48000 Hz. The data rows for
        // showReadsTheConverter rely on these positions.
        QCOMPARE(Items(form.SampleRateCB), QStringList({"8000 Hz", "11025 Hz", "16000 Hz", "22050 Hz",
                                                        "32000 Hz", "44100 Hz", "48000 Hz"}));
        QCOMPARE(Items(form.QualityCB), QStringList({"Low", "Normal", "High", "Highest (not recommended!)"}));
        QCOMPARE(form.StereoRB->text(), QString("Stereo"));
        QCOMPARE(form.MonoRB->text(), QString("Mono"));
        QVERIFY(form.StereoRB->isChecked());
        QVERIFY(form.OKBT->isDefault());
        QCOMPARE(form.CancelBT->text(), QString("Cancel"));
        bool labelled = false;
        for (QLabel* label : form.findChildren<QLabel*>())
            labelled |= label->text() == "&Quality:" && label->buddy() == form.QualityCB;
        QVERIFY(labelled);
    }

    void showReadsTheConverter_data() {
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("quality");
        QTest::addColumn<int>("rateIndex");
        QTest::addColumn<bool>("stereo");
        QTest::addColumn<int>("qualityIndex");
        // Worked rows: 12000 Hz is not in the list and is expected to land on index 5 (44100 Hz);
        // quality 9 is past the four items and is expected to land on index 2 (High), while 0 and
        // 3 map straight to their own indexes.
        QTest::newRow("22050 mono low") << 22050 << 1 << 0 << 3 << false << 0;
        QTest::newRow("rate not listed") << 12000 << 2 << 1 << 5 << true << 1;
        QTest::newRow("highest") << 48000 << 2 << 3 << 6 << true << 3;
        QTest::newRow("quality out of range") << 8000 << 1 << 9 << 0 << false << 2;
    }

    void showReadsTheConverter() {
        QFETCH(int, rate);
        QFETCH(int, channels);
        QFETCH(int, quality);
        TMACConverter converter;
        // The format is given as {rate, bits, channels}, the same order in which the expected
        // TSampleFormat in okWritesTheSelectionBack is written.
        converter.setInputFormat({rate, 16, channels});
        converter.SetQuality(static_cast<uint8_t>(quality));
        TMACSettingsFM form(converter);
        form.FormShow();
        QTEST(form.SampleRateCB->currentIndex(), "rateIndex");
        QTEST(form.StereoRB->isChecked(), "stereo");
        // The two radio buttons are expected to be exclusive, so exactly one of them is checked
        // after FormShow, whichever channel count was read.
        QCOMPARE(form.MonoRB->isChecked(), !form.StereoRB->isChecked());
        QTEST(form.QualityCB->currentIndex(), "qualityIndex");
    }

    void okWritesTheSelectionBack() {
        TMACConverter converter;
        // An 8-bit input is used because the dialog offers no bit-depth control, so the 8 must
        // pass through OK unchanged.
        converter.setInputFormat({44100, 8, 2});
        TMACSettingsFM form(converter);
        form.FormShow();
        form.SampleRateCB->setCurrentIndex(0);
        form.MonoRB->setChecked(true);
        form.QualityCB->setCurrentIndex(3);
        QTest::mouseClick(form.OKBT, Qt::LeftButton);
        QCOMPARE(form.result(), int(QDialog::Accepted));
        // Index 0 gives 8000 Hz and Mono gives one channel, while the 8 bits come from the input
        // format set above.
        QCOMPARE(*converter.getInputFormat(), (TSampleFormat{8000, 8, 1}));
        QCOMPARE(converter.GetQuality(), uint8_t{3});
        // Quality 3, the "Highest" item, is expected to map to compression level 4000.
        QCOMPARE(MACCompressionLevel(converter.GetQuality()), 4000);
    }

    void cancelLeavesTheConverterAlone() {
        TMACConverter converter;
        TMACSettingsFM form(converter);
        form.FormShow();
        form.SampleRateCB->setCurrentIndex(1);
        form.MonoRB->setChecked(true);
        form.QualityCB->setCurrentIndex(0);
        QTest::mouseClick(form.CancelBT, Qt::LeftButton);
        QCOMPARE(form.result(), int(QDialog::Rejected));
        // These are the values a fresh TMACConverter starts with: 44100 Hz, 16 bits, two channels
        // and quality 1. None of the edits above may reach them after Cancel.
        QCOMPARE(*converter.getInputFormat(), (TSampleFormat{44100, 16, 2}));
        QCOMPARE(converter.GetQuality(), uint8_t{1});
    }

    // Configure shows the dialog modally, with OK focused, and applies what OK confirms.
    void configureShowsTheDialog() {
        // Registration comes first, so that Configure has this dialog to open; the timer below
        // looks for a TMACSettingsFM as the active modal widget.
        RegisterConverterDialogs();
        TMACConverter converter;
        bool seen = false;
        // Configure blocks in the dialog's modal loop, so the checks must be queued before the
        // call and run from inside that loop. If no form is up after 50 ms, the lambda returns,
        // seen stays false and the test fails.
        QTimer::singleShot(50, [&] {
            auto* form = qobject_cast<TMACSettingsFM*>(QApplication::activeModalWidget());
            if (form == nullptr)
                return;
            seen = true;
            QCOMPARE(form->focusWidget(), form->OKBT);
            form->QualityCB->setCurrentIndex(2);
            form->OKBT->click();
        });
        // This returns only after the timer has clicked OK, so the quality written back can be
        // read straight after.
        converter.Configure();
        QVERIFY(seen);
        QCOMPARE(converter.GetQuality(), uint8_t{2});
    }
};

QTEST_MAIN(MacDialogTest)
#include "mac_dialog_test.moc"
