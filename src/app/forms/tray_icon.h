// The notification-area icon as the main window uses it: a picture by index, a hint, a menu,
// clicks. The desktop's icon lives behind this so the window can be driven without a desktop.
#pragma once

#include <QObject>
#include <QRect>
#include <QString>

class QMenu;
class QSystemTrayIcon;
class QTimer;

class TTrayIcon : public QObject {
    Q_OBJECT

  public:
    using QObject::QObject;

    // False where the desktop has no notification area: the window then only minimises.
    virtual bool IsAvailable() const = 0;
    // 0 idle, 1 recording.
    virtual void SetImageIndex(int index) = 0;
    virtual int ImageIndex() const = 0;
    virtual void SetHint(const QString& hint) = 0;
    virtual QString Hint() const = 0;
    virtual void SetVisible(bool visible) = 0;
    virtual bool IsVisible() const = 0;
    virtual void SetMenu(QMenu* menu) = 0;
    // A message balloon beside the icon, for what a person away from the window should know.
    virtual void ShowMessage(const QString& title, const QString& text) = 0;
    // Where the icon is on the screen; empty where the desktop does not say.
    virtual QRect Geometry() const { return {}; }

  signals:
    void clicked();
    void doubleClicked();
};

// The desktop's own notification-area icon.
class TSystemTrayIcon : public TTrayIcon {
    Q_OBJECT

  public:
    explicit TSystemTrayIcon(QObject* parent = nullptr);

    bool IsAvailable() const override;
    void SetImageIndex(int index) override;
    int ImageIndex() const override { return imageIndex; }
    void SetHint(const QString& hint) override;
    QString Hint() const override;
    void SetVisible(bool visible) override;
    bool IsVisible() const override;
    void SetMenu(QMenu* menu) override;
    void ShowMessage(const QString& title, const QString& text) override;
    QRect Geometry() const override;

  private:
    QSystemTrayIcon* icon;
    // A double click begins with a click: the click counts only once no second one follows.
    QTimer* pendingClick;
    int imageIndex = 0;
};
