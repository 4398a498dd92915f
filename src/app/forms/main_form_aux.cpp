// The tray, the auxiliary windows, and the actions on the last recorded file.
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QMenu>
#include <QProcess>
#include <QStandardPaths>
#include <QWindow>

#include "app/forms/aux_forms.h"
#include "app/forms/main_form.h"
#include "app/forms/tray_icon.h"
#include "app/shell.h"

namespace {

QFileDialog* FileDialog(QWidget* parent, QFileDialog::AcceptMode mode, const QString& title,
                        const QString& filter, const QString& extension) {
    auto* dialog = new QFileDialog(parent, title, ".", filter + ";;All files (*)");
    dialog->setAcceptMode(mode);
    dialog->setFileMode(mode == QFileDialog::AcceptSave ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    // Added by the dialog itself, so the overwrite question sees the name that will be written.
    dialog->setDefaultSuffix(extension);
    return dialog;
}

QString ChosenFile(QFileDialog* dialog) {
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        return QString();
    return dialog->selectedFiles().first();
}

}  // namespace

void TMainFM::BuildTray(std::unique_ptr<TTrayIcon> trayIcon) {
    MainTI = trayIcon ? trayIcon.release() : new TSystemTrayIcon;
    MainTI->setParent(this);
    MainTI->SetImageIndex(0);
    MainTI->SetHint("Quillwave - Click to record");
    TrayPM = new QMenu(this);
    QAction* restore = TrayPM->addAction("&Show Quillwave");
    QFont bold = restore->font();
    bold.setBold(true);
    restore->setFont(bold);
    TrayPM->setDefaultAction(restore);
    connect(restore, &QAction::triggered, FromTrayAC, &QAction::trigger);
    TrayPM->addAction(StartStopAC);
    TrayPM->addSeparator();
    TrayPM->addAction(PlayAC);
    TrayPM->addAction(SendLastFileAC);
    TrayPM->addAction(DeleteLastFileAC);
    TrayPM->addAction(MixerAC);
    TrayPM->addSeparator();
    TrayPM->addAction(ExitAC);
    MainTI->SetMenu(TrayPM);
    connect(MainTI, &TTrayIcon::clicked, this, [this] { StartStopACExecute(); });
    connect(MainTI, &TTrayIcon::doubleClicked, FromTrayAC, &QAction::trigger);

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
}

void TMainFM::BuildFileDialogs() {
    // Each dialog keeps the folder the user went to, for the next time.
    connect(LoadPresetBT, &QPushButton::clicked, this, [this] {
        if (LoadPresetOD == nullptr)
            LoadPresetOD = FileDialog(this, QFileDialog::AcceptOpen, "Load format preset",
                                      "Quillwave Presets (*.qwp)", "qwp");
        const QString file = ChosenFile(LoadPresetOD);
        if (!file.isEmpty())
            LoadFormatPreset(file.toStdString());
    });
    connect(SavePresetBT, &QPushButton::clicked, this, [this] {
        if (SavePresetSD == nullptr)
            SavePresetSD = FileDialog(this, QFileDialog::AcceptSave, "Save format preset",
                                      "Quillwave Preset (*.qwp)", "qwp");
        const QString file = ChosenFile(SavePresetSD);
        if (!file.isEmpty())
            SaveFormatPreset(file.toStdString());
    });
    connect(LoadFiltersBT, &QPushButton::clicked, this, [this] {
        if (LoadFiltersOD == nullptr)
            LoadFiltersOD = FileDialog(this, QFileDialog::AcceptOpen, "Load normalization preset",
                                       "Quillwave Filter Settings (*.qfs)", "qfs");
        const QString file = ChosenFile(LoadFiltersOD);
        if (!file.isEmpty())
            LoadFilterSettings(file.toStdString());
    });
    connect(SaveFiltersBT, &QPushButton::clicked, this, [this] {
        if (SaveFiltersSD == nullptr)
            SaveFiltersSD = FileDialog(this, QFileDialog::AcceptSave, "Save normalization preset",
                                       "Quillwave Filter Settings (*.qfs)", "qfs");
        const QString file = ChosenFile(SaveFiltersSD);
        if (!file.isEmpty())
            SaveFilterSettings(file.toStdString());
    });
}

void TMainFM::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange)
        return;
    // The window's own minimise button, and a minimise by the window manager, go to the tray
    // like Hide does. A window restored by the window manager leaves it.
    if (isMinimized()) {
        if (!HiddenInTray)
            MainAEMinimize();
    } else if (HiddenInTray && isVisible()) {
        MainAERestore();
    }
}

void TMainFM::MainAEMinimize() {
    HiddenInTray = true;
    if (MainTI->IsAvailable()) {
        MainTI->SetVisible(true);
        // The window goes once the icon that brings it back is there, never before.
        QTimer::singleShot(0, this, [this] { HideIntoTray(); });
    } else {
        // Without a notification area the window stays on the task bar, minimised.
        if (!isMinimized())
            showMinimized();
        if (GlobalSettings.TrayLargePeakBar)
            TrayPeakBarFM->FormShow();
    }
}

void TMainFM::HideIntoTray() {
    if (!HiddenInTray || !isVisible())
        return;
    if (MainTI->IsAvailable() && MainTI->IsVisible()) {
        hide();
    } else if (!isMinimized()) {
        showMinimized();
    }
    if (GlobalSettings.TrayLargePeakBar)
        TrayPeakBarFM->FormShow(MainTI->Geometry());
}

void TMainFM::MainAERestore() {
    HiddenInTray = false;
    MainTI->SetVisible(false);
    TrayPeakBarFM->hide();
}

void TMainFM::ToTrayACExecute() {
    if (HiddenInTray)
        return;
    // Hidden from its normal state: a window manager that is still iconifying a window when it
    // is withdrawn can leave it unmapped for good when it is shown again.
    MainAEMinimize();
}

void TMainFM::FromTrayACExecute() {
    ShowFromTray(0);
}

void TMainFM::ShowFromTray(int attempt) {
    if (Closing)
        return;
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
    if (HiddenInTray)
        MainAERestore();
    // The window system maps the window later; a window that is still not on the screen then
    // is shown again, so a restore never answers with nothing to see.
    if (attempt < 3) {
        QTimer::singleShot(500, this, [this, attempt] {
            if (!HiddenInTray && !Closing && windowHandle() != nullptr && !windowHandle()->isExposed())
                ShowFromTray(attempt + 1);
        });
    }
}

void TMainFM::PlayACHint() {
    PlayAC->setToolTip(QueryBool("get recording") && !TestMode ? "Plays the file currently recording"
                                                               : "Plays the last recorded file");
}

void TMainFM::BuildAuxForms() {
    if (AboutFM != nullptr)
        return;
    AboutFM = new TAboutFM(this, [this](const std::string& text) { return QueryText(text); });
    GlobalSettingsFM = new TGlobalSettingsFM(this);
}

void TMainFM::AboutACExecute() {
    BuildAuxForms();
    AboutFM->exec();
}

void TMainFM::SettingsACExecute() {
    BuildAuxForms();
    GlobalSettingsFM->Settings.Assign(GlobalSettings);
    if (GlobalSettingsFM->exec() == QDialog::Accepted) {
        // A device picked here takes over from one given for this run.
        if (GlobalSettingsFM->Settings.InputDevice != GlobalSettings.InputDevice)
            RunDeviceSet = false;
        GlobalSettings.Assign(GlobalSettingsFM->Settings);
        // The next recording's files carry them.
        for (const std::string& line : TagCommands(GlobalSettings.Tags))
            SendCommand(line);
        ShowIdleOutlook();
    }
}

void TMainFM::MixerACExecute() {
    // The desktop's mixer on its recording page, where one is installed.
    const QString mixer = QStandardPaths::findExecutable("pavucontrol");
    if (mixer.isEmpty() || !QProcess::startDetached(mixer, {"--tab=2"}))
        Message(
            "No recording mixer could be started: Quillwave opens pavucontrol, which is not installed. "
            "The recording level can be set in the desktop's sound settings.",
            "Error", QMessageBox::Critical);
}

void TMainFM::PlayACExecute() {
    const bool current = QueryBool("get recording") && !TestMode;
    const QString file = current ? FileNameED->text() : QString::fromStdString(LastFile());
    if (file.isEmpty()) {
        Message("Please record something first.", "Error", QMessageBox::Critical);
        return;
    }
    OpenWithDesktop(QFileInfo(file).absoluteFilePath(), this, [this] {
        if (!SilentBatch())
            Message("There is no player associated with the selected output format.", "Error",
                    QMessageBox::Critical);
    });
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
