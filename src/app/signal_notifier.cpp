/*
 * Reports caught signals as received, read from the watch's descriptor in the event loop; without
 * an installed watch nothing is emitted.
 */
#include "app/signal_notifier.h"

TSignalNotifier::TSignalNotifier(QObject* parent) : QObject(parent) {
    if (!watch.Installed())
        return;
    notifier = std::make_unique<QSocketNotifier>(watch.ReadFd(), QSocketNotifier::Read);
    connect(notifier.get(), &QSocketNotifier::activated, this, [this] {
        if (const int signo = watch.Take(); signo != 0)
            emit received(signo);
    });
}
