// The tray, the auxiliary windows, and the actions on the last recorded file.
#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QMenu>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QSystemTrayIcon>

#include "app/forms/aux_forms.h"
#include "app/forms/main_form.h"
#include "app/shell.h"

namespace {

// The two tray pictures: a grey dot when idle, a red one while recording.
QIcon TrayImage(bool recording) {
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(40, 40, 40), 2));
    painter.setBrush(recording ? QColor(220, 30, 30) : QColor(150, 150, 150));
    painter.drawEllipse(QRectF(4, 4, 24, 24));
    painter.setPen(QPen(Qt::white, 2));
    painter.drawLine(QPointF(16, 10), QPointF(16, 22));
    return QIcon(pixmap);
}

// A save dialog's choice, given the default extension when the user typed none.
QString SaveFileName(QWidget* parent, const QString& title, const QString& filter, const QString& extension) {
    QString file = QFileDialog::getSaveFileName(parent, title, ".", filter + ";;All files (*)");
    if (!file.isEmpty() && QFileInfo(file).suffix().isEmpty())
        file += "." + extension;
    return file;
}

}  // namespace

void TMainFM::BuildTray() {
    MainTI = new QSystemTrayIcon(TrayImage(false), this);
    MainTI->setToolTip("Quillwave - Click to record");
    TrayPM = new QMenu(this);
    QAction* restore = TrayPM->addAction("&Show Quillwave");
    QFont bold = restore->font();
    bold.setBold(true);
    restore->setFont(bold);
    connect(restore, &QAction::triggered, FromTrayAC, &QAction::trigger);
    TrayPM->addAction(StartStopAC);
    TrayPM->addSeparator();
    TrayPM->addAction(PlayAC);
    QAction* mixer = TrayPM->addAction("&Mixer...");
    connect(mixer, &QAction::triggered, MixerAC, &QAction::trigger);
    TrayPM->addSeparator();
    TrayPM->addAction(ExitAC);
    MainTI->setContextMenu(TrayPM);
    connect(MainTI, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger)
            StartStopACExecute();
        if (reason == QSystemTrayIcon::DoubleClick)
            FromTrayACExecute();
    });
    connect(this, &TMainFM::trayStateChanged, this, [this](bool recording, const QString& hint) {
        MainTI->setIcon(TrayImage(recording));
        MainTI->setToolTip(hint);
    });

    AboutFM = new TAboutFM(this, [this](const std::string& text) { return QueryText(text); });
    GlobalSettingsFM = new TGlobalSettingsFM(this);
    TrayPeakBarFM = new TTrayPeakBarFM;
    connect(this, &TMainFM::levelChanged, TrayPeakBarFM, &TTrayPeakBarFM::SetLevel);
    connect(this, &TMainFM::markerChanged, TrayPeakBarFM, &TTrayPeakBarFM::SetMarker);
    connect(this, &QObject::destroyed, TrayPeakBarFM, &QObject::deleteLater);

    connect(AboutAC, &QAction::triggered, this, [this] { AboutACExecute(); });
    connect(SettingsAC, &QAction::triggered, this, [this] { SettingsACExecute(); });
    connect(MixerAC, &QAction::triggered, this, [this] { MixerACExecute(); });
    connect(PlayAC, &QAction::triggered, this, [this] { PlayACExecute(); });
    connect(SendLastFileAC, &QAction::triggered, this, [this] { SendLastFileACExecute(); });
    connect(DeleteLastFileAC, &QAction::triggered, this, [this] { DeleteLastFileACExecute(); });
    connect(ToTrayAC, &QAction::triggered, this, [this] { ToTrayACExecute(); });
    connect(FromTrayAC, &QAction::triggered, this, [this] { FromTrayACExecute(); });
    connect(PlayAC, &QAction::hovered, this, [this] {
        PlayAC->setToolTip(QueryBool("get recording") && !TestMode ? "Plays the file currently recording"
                                                                   : "Plays the last recorded file");
    });
    connect(LoadPresetBT, &QPushButton::clicked, this, [this] {
        const QString file = QFileDialog::getOpenFileName(this, "Load format preset", ".",
                                                          "Quillwave Presets (*.qwp);;All files (*)");
        if (!file.isEmpty())
            LoadFormatPreset(file.toStdString());
    });
    connect(SavePresetBT, &QPushButton::clicked, this, [this] {
        const QString file = SaveFileName(this, "Save format preset", "Quillwave Preset (*.qwp)", "qwp");
        if (!file.isEmpty())
            SaveFormatPreset(file.toStdString());
    });
    connect(LoadFiltersBT, &QPushButton::clicked, this, [this] {
        const QString file = QFileDialog::getOpenFileName(this, "Load normalization preset", ".",
                                                          "Quillwave Filter Settings (*.qfs);;All files (*)");
        if (!file.isEmpty())
            LoadFilterSettings(file.toStdString());
    });
    connect(SaveFiltersBT, &QPushButton::clicked, this, [this] {
        const QString file =
            SaveFileName(this, "Save normalization preset", "Quillwave Filter Settings (*.qfs)", "qfs");
        if (!file.isEmpty())
            SaveFilterSettings(file.toStdString());
    });
}

void TMainFM::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange)
        return;
    if (isMinimized() && !HiddenInTray)
        MainAEMinimize();
}

void TMainFM::MainAEMinimize() {
    // Into the tray only where the desktop has one; elsewhere the window stays minimised.
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        HiddenInTray = true;
        MainTI->show();
        QTimer::singleShot(0, this, [this] {
            if (HiddenInTray)
                hide();
        });
    }
    if (GlobalSettings.TrayLargePeakBar)
        TrayPeakBarFM->FormShow();
}

void TMainFM::MainAERestore() {
    HiddenInTray = false;
    MainTI->hide();
    TrayPeakBarFM->hide();
}

void TMainFM::ToTrayACExecute() {
    showMinimized();
}

void TMainFM::FromTrayACExecute() {
    MainAERestore();
    showNormal();
    raise();
    activateWindow();
}

void TMainFM::AboutACExecute() {
    AboutFM->exec();
}

void TMainFM::SettingsACExecute() {
    GlobalSettingsFM->Settings.Assign(GlobalSettings);
    if (GlobalSettingsFM->exec() == QDialog::Accepted)
        GlobalSettings.Assign(GlobalSettingsFM->Settings);
}

void TMainFM::MixerACExecute() {
    // The desktop's mixer on its recording page, where one is installed.
    const QString mixer = QStandardPaths::findExecutable("pavucontrol");
    if (!mixer.isEmpty())
        QProcess::startDetached(mixer, {"--tab=2"});
}

void TMainFM::PlayACExecute() {
    const bool current = QueryBool("get recording") && !TestMode;
    const QString file = current ? FileNameED->text() : QString::fromStdString(LastFile());
    if (file.isEmpty()) {
        Message("Please record something first.", "Error", QMessageBox::Critical);
        return;
    }
    if (!OpenWithDesktop(QFileInfo(file).absoluteFilePath()) && !SilentBatch()) {
        Message("There is no player associated with the selected output format.", "Error",
                QMessageBox::Critical);
    }
}

void TMainFM::SendLastFileACExecute() {
    const std::string file = LastFile();
    if (file.empty())
        return;
    QProcess::startDetached("xdg-email", {"--attach", QString::fromStdString(file)});
}

void TMainFM::DeleteLastFileACExecute() {
    const QString file = QString::fromStdString(LastFile());
    if (file.isEmpty())
        return;
    if (Message("Really delete \"" + file + "\"?", "Confirmation", QMessageBox::Warning,
                QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes) {
        return;
    }
    if (QFile::remove(file)) {
        RemoveLastFile();
    } else {
        Message("The file could not be deleted.\nMaybe it is in use or you do not have erase permission.",
                "Error", QMessageBox::Critical);
    }
}
