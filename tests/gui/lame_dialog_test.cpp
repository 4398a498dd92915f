// The MP3 settings dialog: what it shows for the converter's fields, its handlers, and what OK stores.
#include <dlfcn.h>

#include <QApplication>
#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <memory>

#include "app/forms/converter_dialogs.h"
#include "app/forms/lame_settings_form.h"
#include "app/forms/main_form.h"
#include "capture/simulated_input.h"
#include "combo_items.h"
#include "encoders/lame_converter.h"
#include "settings/registry_hive.h"
#include "settings/registry_perm.h"

namespace {

// As the user picks an item: the list changes and tells its handler.
void Choose(QComboBox* list, const QString& text) {
    // A failed QVERIFY2 here returns from Choose only, but the test is already marked failed.
    const int index = list->findText(text);
    QVERIFY2(index >= 0, qPrintable(text));
    list->setCurrentIndex(index);
    // setCurrentIndex does not emit activated, which Qt sends only for user choices. Emitting it
    // by hand runs the handlers that a real pick would run.
    emit list->activated(index);
}

TWaveInFactory Silence() {
    TSimulatedSource source;
    TSimulatedSource::Parse("silence", source);
    return [source] { return std::unique_ptr<TWaveInDevice>(new TSimulatedInput(source, false)); };
}

// The format list and output name of a first start, with the settings in a fresh folder.
void FirstStart(QStringList& formats, QString& current, QString& fileName) {
    // Each call uses its own temporary folder, so a second call starts with no settings stored by
    // the first.
    QTemporaryDir dir;
    QDir::setCurrent(dir.path());
    RegistryHive::UseFileForProcess(dir.filePath("registry.reg").toStdString());
    TRegistryPerm perm("\\SOFTWARE\\Brassmoor\\Quillwave");
    perm.WriteBool("LAMENotice", true);
    // The form is declared after dir and perm, so it is destroyed before them when the function
    // returns.
    TMainFM form(perm, "", Silence());
    QSignalSpy applied(&form, &TMainFM::startupApplied);
    form.show();
    QVERIFY(applied.count() == 1 || applied.wait(3000));
    formats = Items(form.FormatCB);
    current = form.FormatCB->currentText();
    fileName = form.FileNameED->text();
}

}  // namespace

class LameDialogTest : public QObject {
    Q_OBJECT

  private slots:
    void ShowsTheDefaults() {
        TLAMEConverter converter;
        TLAMESettingsFM form(converter);
        form.FormShow();
        QCOMPARE(form.windowTitle(), QString("LAME Settings"));
        QVERIFY(form.VBRRB->isChecked());
        QVERIFY(form.VBRSettingsGB->isVisibleTo(&form));
        QVERIFY(!form.CBRSettingsGB->isVisibleTo(&form));
        QVERIFY(!form.ABRSettingsGB->isVisibleTo(&form));
        QCOMPARE(form.VBRPresetCB->currentText(), QString("Standard"));
        QVERIFY(!form.VBRCustomPL->isVisibleTo(&form));
        QCOMPARE(form.CBRPresetCB->currentText(), QString("Custom..."));
        QCOMPARE(form.CBRRateCB->currentText(), QString("192"));
        QCOMPARE(form.VBRQualityCB->currentText(), QString("5"));
        QCOMPARE(form.VBRMinRateCB->currentText(), QString("160"));
        QCOMPARE(form.VBRMaxRateCB->currentText(), QString("192"));
        QCOMPARE(form.ABRRateCB->currentText(), QString("192"));
        QCOMPARE(form.SampleRateCB->currentText(), QString("44100 Hz"));
        QVERIFY(form.StereoRB->isChecked());
        QVERIFY(form.VBRJointStereoCB->isChecked());
        QVERIFY(form.VBRJointStereoCB->isEnabled());
        // 12000 Hz is offered here and by no other dialog.
        QCOMPARE(Items(form.SampleRateCB),
                 QStringList({"8000 Hz", "11025 Hz", "12000 Hz", "16000 Hz", "22050 Hz", "24000 Hz",
                              "32000 Hz", "44100 Hz", "48000 Hz"}));
        QCOMPARE(Items(form.VBRQualityCB),
                 QStringList({"0 (lowest)", "1", "2", "3", "4", "5", "6", "7", "8", "9 (highest)"}));
        QCOMPARE(Items(form.VBRPresetCB),
                 QStringList({"Medium", "Standard", "Extreme", "Fast Medium", "Fast Standard", "Fast Extreme",
                              "R3mix", "Custom..."}));
        // That is 14 ABR rates in all. Only the count is pinned, not the values.
        QCOMPARE(form.ABRRateCB->count(), 14);
        QCOMPARE(form.CBRRB->toolTip(), QString("Constant bit rate"));
    }

    void ValuesOutsideTheMapsShowTheirDefaults() {
        TLAMEConverter converter;
        // Every value here is outside what the dialog offers. Each control falls back to its
        // default: CBR preset 5 shows "Custom...", rate 100 shows 192, and input rate 12345 shows
        // 44100 Hz.
        converter.Mode = TLAMEConverter::kCBR;
        converter.CBRPreset = 5;
        converter.CBRBitRate = 100;
        converter.VBRPreset = 9;
        converter.VBRQuality = 12;
        converter.VBRMinBitRate = 999;
        converter.VBRMaxBitRate = 1;
        converter.ABRBitRate = -4;
        converter.setInputFormat({12345, 16, 2});
        TLAMESettingsFM form(converter);
        form.FormShow();
        QCOMPARE(form.CBRPresetCB->currentText(), QString("Custom..."));
        QCOMPARE(form.CBRRateCB->currentText(), QString("192"));
        QCOMPARE(form.VBRPresetCB->currentText(), QString("Standard"));
        // A quality of 12 is past the last entry (index 9), so the list falls back to index 5.
        QCOMPARE(form.VBRQualityCB->currentIndex(), 5);
        QCOMPARE(form.VBRMinRateCB->currentText(), QString("160"));
        QCOMPARE(form.VBRMaxRateCB->currentText(), QString("192"));
        QCOMPARE(form.ABRRateCB->currentText(), QString("192"));
        QCOMPARE(form.SampleRateCB->currentText(), QString("44100 Hz"));
    }

    void MonoHoldsCbrAndVbrMinimumAt192() {
        TLAMEConverter converter;
        converter.setInputFormat({44100, 16, 1});
        converter.Mode = TLAMEConverter::kCBR;
        // In mono the CBR rate 256 is held down to 192.
        converter.CBRBitRate = 256;
        // The minimum of 320 is held down to 192, while the maximum of 256 had first been raised
        // to 320.
        converter.VBRMinBitRate = 320;
        converter.VBRMaxBitRate = 256;
        TLAMESettingsFM form(converter);
        form.FormShow();
        QVERIFY(form.MonoRB->isChecked());
        QCOMPARE(form.CBRRateCB->currentText(), QString("192"));
        QCOMPARE(form.VBRMinRateCB->currentText(), QString("192"));
        // The maximum was raised to the minimum before the limit, and is not limited itself.
        QCOMPARE(form.VBRMaxRateCB->currentText(), QString("320"));
        // Joint stereo has no meaning for one channel, so it is disabled in mono.
        QVERIFY(!form.VBRJointStereoCB->isEnabled());

        // Switching a stereo dialog to mono.
        TLAMEConverter stereo;
        stereo.CBRBitRate = 256;
        stereo.VBRMaxBitRate = 256;
        TLAMESettingsFM other(stereo);
        other.FormShow();
        QCOMPARE(other.CBRRateCB->currentText(), QString("256"));
        other.MonoRB->click();
        QCOMPARE(other.CBRRateCB->currentText(), QString("192"));
        QCOMPARE(other.VBRMaxRateCB->currentText(), QString("256"));
        QVERIFY(!other.VBRJointStereoCB->isEnabled());
        // While mono, a choice above 192 is pulled back to 192. After switching to stereo the same
        // choice of 320 sticks.
        Choose(other.CBRRateCB, "320");
        QCOMPARE(other.CBRRateCB->currentText(), QString("192"));
        other.StereoRB->click();
        QVERIFY(other.VBRJointStereoCB->isEnabled());
        Choose(other.CBRRateCB, "320");
        QCOMPARE(other.CBRRateCB->currentText(), QString("320"));
    }

    void PresetsShowOrHideTheCustomPanels() {
        TLAMEConverter converter;
        converter.Mode = TLAMEConverter::kCBR;
        // Preset 0 maps to "Custom...", the same text shown for the out-of-range preset 5 in the
        // previous test.
        converter.CBRPreset = 0;
        TLAMESettingsFM form(converter);
        form.FormShow();
        QCOMPARE(form.CBRPresetCB->currentText(), QString("Custom..."));
        QVERIFY(form.CBRCustomPL->isVisibleTo(&form));
        Choose(form.CBRPresetCB, "Insane");
        QVERIFY(!form.CBRCustomPL->isVisibleTo(&form));
        form.VBRRB->click();
        Choose(form.VBRPresetCB, "Custom...");
        QVERIFY(form.VBRCustomPL->isVisibleTo(&form));
        Choose(form.VBRPresetCB, "R3mix");
        QVERIFY(!form.VBRCustomPL->isVisibleTo(&form));
    }

    // Crossing one limit moves the other to match: min 320 lifts max to 320, and max 64 lowers min
    // to 64. Raising max to 96 leaves min at 64, since min 64 is not above 96.
    void TheVbrLimitsFollowEachOther() {
        TLAMEConverter converter;
        converter.VBRPreset = 0;
        converter.VBRMinBitRate = 256;
        converter.VBRMaxBitRate = 128;
        // The loaded maximum of 128 is below the minimum of 256, so showing the form raises it to
        // 256.
        TLAMESettingsFM form(converter);
        form.FormShow();
        QCOMPARE(form.VBRMaxRateCB->currentText(), QString("256"));
        Choose(form.VBRMinRateCB, "320");
        QCOMPARE(form.VBRMaxRateCB->currentText(), QString("320"));
        Choose(form.VBRMaxRateCB, "64");
        QCOMPARE(form.VBRMinRateCB->currentText(), QString("64"));
        Choose(form.VBRMaxRateCB, "96");
        QCOMPARE(form.VBRMinRateCB->currentText(), QString("64"));
    }

    void OkStoresEveryControlAndCancelNothing() {
        TLAMEConverter converter;
        {
            TLAMESettingsFM form(converter);
            form.FormShow();
            form.ABRRB->click();
            // 12000 Hz is picked to prove that rate is stored as such.
            Choose(form.SampleRateCB, "12000 Hz");
            form.MonoRB->click();
            Choose(form.CBRPresetCB, "Insane");
            Choose(form.CBRRateCB, "64");
            Choose(form.VBRPresetCB, "Fast Extreme");
            Choose(form.VBRQualityCB, "9 (highest)");
            Choose(form.VBRMinRateCB, "96");
            Choose(form.VBRMaxRateCB, "224");
            form.VBRJointStereoCB->setChecked(false);
            Choose(form.ABRRateCB, "112");
            form.CopyrightCB->setChecked(true);
            form.OriginalCB->setChecked(true);
            form.PrivateCB->setChecked(true);
            form.CRCCB->setChecked(true);
            form.OKBT->click();
            QCOMPARE(form.result(), int(QDialog::Accepted));
        }
        QCOMPARE(converter.getInputFormat()->Rate, 12000);
        QCOMPARE(converter.getInputFormat()->Channels, 1);
        QCOMPARE(converter.getInputFormat()->BitsPerSample, 16);
        QCOMPARE(int(converter.Mode), int(TLAMEConverter::kABR));
        // "Insane" is stored as preset 1. "Fast Extreme" is at list position 5 but stored as 6, so
        // stored presets are not list positions.
        QCOMPARE(int(converter.CBRPreset), 1);
        QCOMPARE(converter.CBRBitRate, 64);
        QCOMPARE(int(converter.VBRPreset), 6);
        QCOMPARE(converter.VBRQuality, 9);
        QCOMPARE(converter.VBRMinBitRate, 96);
        QCOMPARE(converter.VBRMaxBitRate, 224);
        QVERIFY(!converter.VBRJointStereo);
        QCOMPARE(converter.ABRBitRate, 112);
        // Fields of every group are stored, not only those of the chosen ABR mode.
        QVERIFY(converter.Copyright && converter.Original && converter.Private && converter.CRC);

        // Cancel after changes to mode, channels and preset leaves all three as OK stored them.
        TLAMESettingsFM again(converter);
        again.FormShow();
        again.CBRRB->click();
        again.StereoRB->click();
        Choose(again.VBRPresetCB, "Custom...");
        again.CancelBT->click();
        QCOMPARE(int(converter.Mode), int(TLAMEConverter::kABR));
        QCOMPARE(converter.getInputFormat()->Channels, 1);
        QCOMPARE(int(converter.VBRPreset), 6);
    }

    // Configure shows the dialog modally, with OK focused, and applies what OK confirms.
    void ConfigureShowsTheDialog() {
        // Configure relies on the registered dialogs to find the dialog it shows.
        RegisterConverterDialogs();
        TLAMEConverter converter;
        bool seen = false;
        // The timer fires inside the dialog's modal loop. A QCOMPARE failing in here returns from
        // the lambda only, so seen is set first to prove that the lambda reached the dialog.
        QTimer::singleShot(50, [&] {
            auto* form = qobject_cast<TLAMESettingsFM*>(QApplication::activeModalWidget());
            if (form == nullptr)
                return;
            seen = true;
            QCOMPARE(form->focusWidget(), form->OKBT);
            form->CBRRB->click();
            form->OKBT->click();
        });
        converter.Configure();
        QVERIFY(seen);
        QCOMPARE(int(converter.Mode), int(TLAMEConverter::kCBR));
    }

    // Without the encoder library the list has no MP3; with it, MP3 follows FLAC, the first of the
    // sorted list and so the format of a first start.
    void TheFormatListFollowsTheLibrary() {
        // The first start runs without the encoder library loaded.
        QStringList formats;
        QString current;
        QString fileName;
        FirstStart(formats, current, fileName);
        QVERIFY(!formats.contains("LAME MP3"));
        QVERIFY(!fileName.endsWith(".mp3"));
#ifdef QUILLWAVE_LAME_ENC_PATH
        // Loaded by its path in the build, the converter's search by name finds it among the loaded ones.
        void* library = ::dlopen(QUILLWAVE_LAME_ENC_PATH, RTLD_NOW | RTLD_LOCAL);
        QVERIFY(library != nullptr);
        FirstStart(formats, current, fileName);
        ::dlclose(library);
        // The file name takes the extension of the format chosen on a first start.
        QCOMPARE(formats.mid(0, 2), QStringList({"FLAC", "LAME MP3"}));
        QCOMPARE(current, QString("FLAC"));
        QVERIFY2(fileName.endsWith("Snippet1.flac"), qPrintable(fileName));
#endif
    }

    void TheDialogKeepsItsShapeWhateverTheMode() {
        TLAMEConverter converter;
        converter.Mode = TLAMEConverter::kCBR;
        TLAMESettingsFM form(converter);
        form.FormShow();
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // The size and group places are taken in CBR mode. Every later mode must match them.
        const QSize size = form.size();
        const QRect place = form.CBRSettingsGB->geometry();
        const QRect additional = form.AdditionalGB->geometry();
        const QString shots = qEnvironmentVariable("QUILLWAVE_SCREENSHOTS");
        auto check = [&](const char* name, QGroupBox* group) {
            // Pending events are processed first, so layout changes caused by showing or hiding
            // groups are applied before sizes are compared.
            QApplication::processEvents();
            QCOMPARE(form.size(), size);
            QCOMPARE(group->geometry(), place);
            QCOMPARE(form.AdditionalGB->geometry(), additional);
            // Screenshots are saved only when the variable names a folder, one file per state,
            // such as lame_abr.png.
            if (!shots.isEmpty())
                form.grab().save(QDir(shots).filePath(QString("lame_%1.png").arg(name)));
        };
        check("cbr_custom", form.CBRSettingsGB);
        Choose(form.CBRPresetCB, "Insane");
        check("cbr_insane", form.CBRSettingsGB);
        form.VBRRB->click();
        check("vbr_standard", form.VBRSettingsGB);
        Choose(form.VBRPresetCB, "Custom...");
        check("vbr_custom", form.VBRSettingsGB);
        form.ABRRB->click();
        check("abr", form.ABRSettingsGB);
        // Switching to mono while ABR is shown, then to VBR, checks that the mono limits do not
        // resize the VBR group.
        form.MonoRB->click();
        form.VBRRB->click();
        check("vbr_mono", form.VBRSettingsGB);
        // OK stays the default button after all the mode changes, so Enter still confirms.
        QVERIFY(form.OKBT->isDefault());
    }
};

// QTEST_MAIN supplies the QApplication that the dialogs and timers need.
QTEST_MAIN(LameDialogTest)
#include "lame_dialog_test.moc"
