// The settings dialogs, offscreen: each is wide enough to show its whole caption in a title bar.
#include <QDialog>
#include <QFontMetrics>
#include <QTest>
#include <memory>

#include "app/forms/acm_settings_form.h"
#include "app/forms/flac_settings_form.h"
#include "app/forms/lame_settings_form.h"
#include "app/forms/mac_settings_form.h"
#include "app/forms/ogg_settings_form.h"
#include "app/forms/opus_settings_form.h"
#include "encoders/acm_converter.h"
#include "encoders/flac_converter.h"
#include "encoders/lame_converter.h"
#include "encoders/mac_converter.h"
#include "encoders/ogg_converter.h"
#include "encoders/opus_converter.h"

class DialogCaptionsTest : public QObject {
    Q_OBJECT

  private slots:
    // Each dialog holds a reference to a converter declared above the array. The array is
    // destroyed first, so every dialog goes before its converter.
    void everyCaptionFitsItsTitleBar() {
        TOggConverter ogg;
        TLAMEConverter lame;
        TACMConverter acm;
        TMACConverter mac;
        TFlacConverter flac;
        TOpusConverter opus;
        std::unique_ptr<QDialog> dialogs[] = {
            std::make_unique<TOggSettingsFM>(ogg),   std::make_unique<TLAMESettingsFM>(lame),
            std::make_unique<TACMSettingsFM>(acm),   std::make_unique<TMACSettingsFM>(mac),
            std::make_unique<TFlacSettingsFM>(flac), std::make_unique<TOpusSettingsFM>(opus),
        };
        for (const auto& dialog : dialogs) {
            dialog->show();
            // The test waits until the window is exposed, so width() is the laid-out size rather
            // than a pre-show guess.
            QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
            // A bold caption beside the window's icon and three buttons of about 24 px, with margins.
            QFont title = dialog->font();
            title.setBold(true);
            // The 4 * 24 covers the icon and three buttons. For example, a caption of 200 px needs
            // 200 + 96 + 12 = 308 px.
            const int needed = QFontMetrics(title).horizontalAdvance(dialog->windowTitle()) + 4 * 24 + 12;
            QVERIFY2(dialog->width() >= needed, qPrintable(QString("%1: %2 px wide, %3 needed")
                                                               .arg(dialog->windowTitle())
                                                               .arg(dialog->width())
                                                               .arg(needed)));
            // Each dialog is hidden before the next one is shown, so at most one is on screen.
            dialog->hide();
        }
    }
};

QTEST_MAIN(DialogCaptionsTest)
#include "dialog_captions_test.moc"
