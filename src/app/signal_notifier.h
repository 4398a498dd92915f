// Requests to end the program from outside (SIGTERM, SIGINT, SIGHUP), delivered in the event loop.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <memory>

#include "os/signal_watch.h"

class TSignalNotifier : public QObject {
    Q_OBJECT

  public:
    explicit TSignalNotifier(QObject* parent = nullptr);

  signals:
    void received(int signo);

  private:
    TSignalWatch watch;
    std::unique_ptr<QSocketNotifier> notifier;
};
