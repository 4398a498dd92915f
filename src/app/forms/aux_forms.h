// The windows beside the main window: About, global settings, the tray level bar.
#pragma once

#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "capture/capture_devices.h"
#include "frontend/global_settings.h"

class TAboutFM : public QDialog {
    Q_OBJECT

  public:
    // query answers command texts (the main window's QueryText).
    TAboutFM(QWidget* mainWindow, std::function<std::string(const std::string&)> query);
    void FormShow();

    QTabWidget* AboutPC;
    QLabel* TitleLB;
    QLabel* VersionLB;
    QLabel* HelpLB;
    QLabel* WebLB;
    QLabel* MailLB;
    QPlainTextEdit* EncodersMO;
    QPlainTextEdit* CreditsMO;
    QPushButton* OKBT;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    QWidget* mainWindow;
    std::function<std::string(const std::string&)> query;
};

class TGlobalSettingsFM : public QDialog {
    Q_OBJECT

  public:
    explicit TGlobalSettingsFM(QWidget* parent = nullptr);
    void FormShow();

    TGlobalSettings Settings;
    QCheckBox* ConfirmOverwriteCB;
    QCheckBox* TrayLargePeakBarCB;
    QComboBox* InputDeviceCB;
    QCheckBox* ExpandDateTimeCB;
    QLineEdit* TitleED;
    QLineEdit* ArtistED;
    QLineEdit* AlbumED;
    QLineEdit* CommentED;
    // Where the input devices come from (the machine's, unless a test gives others).
    std::function<std::vector<TCaptureDevice>()> ListDevices;
    QPushButton* OKBT;
    QPushButton* CancelBT;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void OKBTClick();
};

// A narrow level bar along the right edge of the screen while the window is in the tray.
class TTrayPeakBarFM : public QWidget {
    Q_OBJECT

  public:
    TTrayPeakBarFM();
    void SetLevel(int peak);
    void SetMarker(double fromTop, const QColor& colour);
    // Shown beside the screen's right edge, clear of avoid (the tray icon).
    void FormShow(const QRect& avoid = QRect());

    QProgressBar* PeakPB;
    QFrame* SchlepperPL;
};

// The version text of the About window: "Version 1.0.0 (Build 1)".
QString VersionText();
