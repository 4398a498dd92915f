// The WAVE converter's settings dialog and the destination format chooser.
#include <QApplication>
#include <QTest>
#include <QTimer>

#include <cstring>
#include <string>
#include <vector>

#include "app/forms/acm_format_chooser.h"
#include "app/forms/acm_settings_form.h"
#include "app/forms/converter_dialogs.h"
#include "combo_items.h"
#include "encoders/acm/acm_manager.h"
#include "encoders/acm_converter.h"
#include "encoders/converters.h"

namespace {

// Enumerates the formats with this tag that 16-bit PCM of the given rate and channels converts to,
// and takes the last one. The tests use it as the format a codec offers for that source.
TAcmFormat Offered(uint32_t rate, uint16_t channels, uint16_t tag) {
    return AcmEnumFormats(PcmAcmFormat(rate, 16, channels), tag).back();
}

// Decodes size raw bytes, such as a converter's output format buffer, into a comparable
// TAcmFormat.
TAcmFormat Bytes(const uint8_t* bytes, int size) {
    TAcmFormat f;
    TAcmFormat::FromBytes(bytes, size, f);
    return f;
}

// Presses a button of the next modal dialog once it is up.
void PressInNextDialog(const char* button) {
    // The 50 ms timer fires inside the modal dialog's own event loop, after the caller has entered
    // it. Any text other than "OK" presses Cancel, and nothing is pressed unless the active modal
    // widget is a TAcmFormatChooser.
    QTimer::singleShot(50, [button] {
        if (auto* chooser = qobject_cast<TAcmFormatChooser*>(QApplication::activeModalWidget()))
            (std::string(button) == "OK" ? chooser->OKBT : chooser->CancelBT)->click();
    });
}

}  // namespace

class AcmDialogTest : public QObject {
    Q_OBJECT

  private:
    // The chooser stand-in: records what it was given and answers with a format for that source.
    struct TChooserCall {
        // The format the form passed as the source to convert from.
        TAcmFormat source;
        // What the buffer held on entry, which is the format the chooser would start on.
        TAcmFormat opensOn;
    };
    std::vector<TChooserCall> calls;
    bool confirm = true;
    uint16_t tag = kWaveFormatImaAdpcm;

    void UseStandIn(TACMSettingsFM& form) {
        // Replaces the real chooser for this form and records every call before the buffer is
        // touched.
        form.ChooseFormat = [this](const TAcmFormat& source, uint8_t* buffer, int size) {
            calls.push_back({source, Bytes(buffer, size)});
            if (!confirm) {
                // The 0xAB fill lets a test see whether the form copies the buffer despite the
                // false return.
                std::memset(buffer, 0xAB, static_cast<size_t>(size));  // must not reach the dialog
                return false;
            }
            // Zeroing the whole buffer first means no bytes of the earlier format remain past the
            // new format's size.
            std::memset(buffer, 0, static_cast<size_t>(size));
            AcmEnumFormats(source, tag).back().ToBytes(buffer);
            return true;
        };
    }

    // Sets the input format, then zeroes MaxFormatSize bytes of the output buffer and writes dest
    // into it, so the converter looks as if dest had been chosen before.
    static void Choose(TACMConverter& c, int rate, int channels, const TAcmFormat& dest) {
        c.setInputFormat({rate, 16, channels});
        std::memset(c.OutputWaveFormat(), 0, static_cast<size_t>(c.MaxFormatSize()));
        dest.ToBytes(c.OutputWaveFormat());
    }

  private slots:
    void init() {
        calls.clear();
        confirm = true;
        tag = kWaveFormatImaAdpcm;
    }

    void showReadsTheConverter() {
        TACMConverter converter;
        Choose(converter, 22050, 1, Offered(22050, 1, kWaveFormatMsAdpcm));
        TACMSettingsFM form(converter);
        QCOMPARE(form.windowTitle(), QString("ACM Settings"));
        QCOMPARE(Items(form.SampleRateCB), QStringList({"8000 Hz", "11025 Hz", "16000 Hz", "22050 Hz",
                                                        "32000 Hz", "44100 Hz", "48000 Hz"}));
        form.FormShow();
        // Index 3 is "22050 Hz" in the seven-item list.
        QCOMPARE(form.SampleRateCB->currentIndex(), 3);
        QVERIFY(form.MonoRB->isChecked());
        QVERIFY(form.OKBT->isEnabled());
        // The working format starts as a copy of the converter's stored destination.
        QVERIFY(Bytes(form.WorkingFormat(), converter.MaxFormatSize()) ==
                Offered(22050, 1, kWaveFormatMsAdpcm));
        QCOMPARE(form.CodecSettingsBT->text(), QString("Codec settings..."));
        QVERIFY(form.CodecHintLB->wordWrap());
    }

    void aChangedRateNeedsANewCodecChoice() {
        TACMConverter converter;
        Choose(converter, 44100, 2, Offered(44100, 2, kWaveFormatImaAdpcm));
        TACMSettingsFM form(converter);
        UseStandIn(form);
        form.FormShow();
        QVERIFY(form.OKBT->isEnabled());
        // Index 0 is 8000 Hz, which no longer matches the 44100 Hz stereo destination, so OK turns
        // off.
        form.SampleRateCB->setCurrentIndex(0);
        QVERIFY(!form.OKBT->isEnabled());
        // Back where the format was chosen: OK again, without a new choice.
        form.SampleRateCB->setCurrentIndex(5);
        // Index 5 is 44100 Hz.
        QVERIFY(form.OKBT->isEnabled());
        form.MonoRB->setChecked(true);
        QVERIFY(!form.OKBT->isEnabled());
        form.StereoRB->setChecked(true);
        QVERIFY(form.OKBT->isEnabled());

        form.SampleRateCB->setCurrentIndex(0);
        form.MonoRB->setChecked(true);
        form.CodecSettingsBTClick();
        QVERIFY(form.OKBT->isEnabled());
        QCOMPARE(calls.size(), size_t(1));
        // A format of another rate is not offered to the chooser: it opens on the PCM source.
        QVERIFY(calls[0].source == PcmAcmFormat(8000, 16, 1));
        QVERIFY(calls[0].opensOn == PcmAcmFormat(8000, 16, 1));
        QVERIFY(Bytes(form.WorkingFormat(), converter.MaxFormatSize()) ==
                Offered(8000, 1, kWaveFormatImaAdpcm));
        // The matching format is what the chooser opens on next time.
        form.CodecSettingsBTClick();
        QVERIFY(calls[1].opensOn == Offered(8000, 1, kWaveFormatImaAdpcm));
    }

    void cancellingTheChooserChangesNothing() {
        TACMConverter converter;
        Choose(converter, 11025, 2, Offered(11025, 2, kWaveFormatALaw));
        TACMSettingsFM form(converter);
        UseStandIn(form);
        form.FormShow();
        form.SampleRateCB->setCurrentIndex(0);
        confirm = false;
        form.CodecSettingsBTClick();
        QVERIFY(!form.OKBT->isEnabled());
        // The working format is still the stored 11025 Hz stereo A-Law one, not the 0xAB bytes.
        QVERIFY(Bytes(form.WorkingFormat(), converter.MaxFormatSize()) == Offered(11025, 2, kWaveFormatALaw));
        // Index 1 is 11025 Hz, where the stored A-Law format matches again. A further declined
        // choice leaves OK on and the form usable.
        form.SampleRateCB->setCurrentIndex(1);
        form.CodecSettingsBTClick();
        QVERIFY(form.OKBT->isEnabled());
        QVERIFY(form.isEnabled());
    }

    void aRateOutsideTheListShows44100WithOkDisabled() {
        TACMConverter converter;
        converter.setInputFormat({12000, 16, 2});
        TACMSettingsFM form(converter);
        UseStandIn(form);
        form.FormShow();
        // 12000 Hz is not listed, so the list falls back to index 5, 44100 Hz, and OK stays off
        // until a codec is chosen.
        QCOMPARE(form.SampleRateCB->currentIndex(), 5);
        QVERIFY(form.StereoRB->isChecked());
        QVERIFY(!form.OKBT->isEnabled());
        form.CodecSettingsBTClick();
        QVERIFY(form.OKBT->isEnabled());
    }

    // With a default converter, the test expects 44100 Hz 16-bit stereo input and a PCM
    // destination of the same shape.
    void okAppliesTheInputAndDestinationCancelNothing() {
        TACMConverter converter;
        TACMSettingsFM form(converter);
        UseStandIn(form);
        tag = kWaveFormatGsm610;
        form.FormShow();
        form.SampleRateCB->setCurrentIndex(0);
        form.MonoRB->setChecked(true);
        form.CodecSettingsBTClick();
        // Rejecting leaves both the converter's input format and its destination as they were.
        form.reject();
        QVERIFY(*converter.getInputFormat() == (TSampleFormat{44100, 16, 2}));
        QVERIFY(Bytes(converter.OutputWaveFormat(), converter.MaxFormatSize()) == PcmAcmFormat(44100, 16, 2));

        // FormShow reloads the form from the converter, so the edits are made again.
        form.FormShow();
        form.SampleRateCB->setCurrentIndex(0);
        form.MonoRB->setChecked(true);
        form.CodecSettingsBTClick();
        // OK writes both the 8000 Hz mono input and the GSM destination back to the converter.
        form.OKBTClick();
        QCOMPARE(form.result(), int(QDialog::Accepted));
        QVERIFY(*converter.getInputFormat() == (TSampleFormat{8000, 16, 1}));
        QVERIFY(Bytes(converter.OutputWaveFormat(), converter.MaxFormatSize()) ==
                Offered(8000, 1, kWaveFormatGsm610));
    }

    void theChooserListsWhatTheSourceConvertsTo() {
        const TAcmFormat source = PcmAcmFormat(22050, 16, 2);
        const TAcmFormat ima = Offered(22050, 2, kWaveFormatImaAdpcm);
        TAcmFormatChooser chooser("Select a destination format", source, &ima);
        QCOMPARE(chooser.windowTitle(), QString("Select a destination format"));
        QCOMPARE(chooser.FormatLB->text(), QString("&Format:"));
        QCOMPARE(chooser.AttributesLB->text(), QString("&Attributes:"));
        // These are the codecs the 22050 Hz stereo PCM source converts to. IMA ADPCM is selected
        // because the chooser is opened on ima.
        QCOMPARE(Items(chooser.FormatCB),
                 QStringList({"PCM", "Microsoft ADPCM", "CCITT A-Law", "CCITT u-Law", "IMA ADPCM"}));
        QCOMPARE(chooser.FormatCB->currentText(), QString("IMA ADPCM"));
        // A 22050 Hz stereo source yields a single IMA ADPCM attribute item.
        QCOMPARE(Items(chooser.AttributesCB), QStringList({"22.050 kHz, 4 Bit, Stereo    22 KB/s"}));
        // Choosing PCM refills the attributes with four 8/16-bit mono/stereo items, and the first
        // one is current.
        chooser.FormatCB->setCurrentIndex(0);
        QCOMPARE(
            Items(chooser.AttributesCB),
            QStringList({"22.050 kHz, 8 Bit, Mono    22 KB/s", "22.050 kHz, 8 Bit, Stereo    43 KB/s",
                         "22.050 kHz, 16 Bit, Mono    43 KB/s", "22.050 kHz, 16 Bit, Stereo    86 KB/s"}));
        TAcmFormat selected;
        // Selected decodes the current attribute item, here 8-bit mono.
        QVERIFY(chooser.Selected(selected));
        QVERIFY(selected == PcmAcmFormat(22050, 8, 1));
    }

    void theChooserFillsTheBufferOnlyWhenConfirmed() {
        const TAcmFormat source = PcmAcmFormat(8000, 16, 1);
        uint8_t buffer[kAcmMaxFormatSize] = {};
        const TAcmFormat gsm = Offered(8000, 1, kWaveFormatGsm610);
        gsm.ToBytes(buffer);
        // The bytes past the GSM format are set to 0x77 as a marker.
        std::memset(buffer + gsm.Size(), 0x77, sizeof buffer - static_cast<size_t>(gsm.Size()));
        PressInNextDialog("Cancel");
        QVERIFY(!AcmFormatChoose("Select a destination format", source, buffer, sizeof buffer));
        // The marker is intact after Cancel, so the buffer was not written.
        QCOMPARE(buffer[sizeof buffer - 1], uint8_t(0x77));
        PressInNextDialog("OK");
        // The chooser opens on the format already in the buffer, so OK with nothing changed gives
        // gsm back.
        QVERIFY(AcmFormatChoose("Select a destination format", source, buffer, sizeof buffer));
        QVERIFY(Bytes(buffer, sizeof buffer) == gsm);
        // After OK, the last byte is 0: the whole buffer is rewritten, not only the format's own
        // bytes.
        QCOMPARE(buffer[sizeof buffer - 1], uint8_t(0));
    }

    void configureShowsTheDialog() {
        // Registers the dialogs that a converter's configure command opens.
        RegisterConverterDialogs();
        TConverters converters;
        QString shown;
        // The timer runs inside the dialog's modal loop and rejects the dialog after noting its
        // title.
        QTimer::singleShot(50, [&shown] {
            if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                shown = dialog->windowTitle();
                dialog->reject();
            }
        });
        std::string result;
        // The command returns 0 even though the dialog was rejected.
        QCOMPARE(converters.Command("configure WACM", result), 0);
        QCOMPARE(shown, QString("ACM Settings"));
    }
};

// QTEST_MAIN builds the QApplication that the dialogs and timers need.
QTEST_MAIN(AcmDialogTest)
#include "acm_dialog_test.moc"
