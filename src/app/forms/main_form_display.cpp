// The status display: statistics labels, the level meter with its peak-hold marker.
#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QPalette>
#include <cstdio>

#include "app/format_text.h"
#include "app/forms/aux_forms.h"
#include "app/forms/main_form.h"
#include "app/forms/tray_icon.h"
#include "engine/recording_session.h"
#include "frontend/exit_status.h"
#include "os/free_space.h"

namespace {

uint32_t TickCount() {
    return static_cast<uint32_t>(QDateTime::currentMSecsSinceEpoch());
}

// The display tick runs ten times a second for hours: a control is touched, and so repainted,
// only when what it shows has changed.
void SetText(QLabel* label, const QString& text) {
    if (label->text() != text)
        label->setText(text);
}

void SetMarkerColour(QWidget* marker, const QColor& colour) {
    if (marker->palette().color(QPalette::Window) == colour)
        return;
    QPalette palette = marker->palette();
    palette.setColor(QPalette::Window, colour);
    marker->setPalette(palette);
}

}  // namespace

QString TimeElapsedText(int64_t ms) {
    const int64_t s = ms / 1000;
    return QString::fromStdString(FormatText("%lld.%02lld:%02lld:%02lld", static_cast<long long>(s / 86400),
                                             static_cast<long long>(s % 86400 / 3600),
                                             static_cast<long long>(s % 3600 / 60),
                                             static_cast<long long>(s % 60)));
}

QColor TMainFM::MarkerColour() const {
    return SchlepperPL->palette().color(QPalette::Window);
}

void TMainFM::ResetStatistics() {
    for (QLabel* label : {WrittenLB, PacketsLostLB, InBufferLB, TimeLB, DiskFreeLB, DropoutsLB, DiskTimeLB})
        label->setText("-");
    DropoutsLB->setStyleSheet("");
    DropoutsTold = false;
    DiskLowTold = false;
    NoticeTold.clear();
    NoticeLB->clear();
    NoticeLB->setToolTip(QString());
    ResetMeter();
}

void TMainFM::KeepLastStatistics() {
    // What the last recording came to stays on screen until the next one starts; what only a
    // running recording has goes.
    for (QLabel* label : {InBufferLB, DiskTimeLB})
        label->setText("-");
    PercentPB->setValue(0);
    ResetMeter();
}

void TMainFM::ResetMeter() {
    PercentPB->setValue(0);
    PeakPB->setValue(0);
    emit levelChanged(0);
    PeakHold = 0;
    PeakHoldUntil = TickCount();
    const QRect bar = PeakPB->geometry();
    SchlepperPL->move(bar.center().x() - SchlepperPL->width() / 2,
                      bar.top() + bar.height() - SchlepperPL->height() / 2);
    QPalette palette = SchlepperPL->palette();
    palette.setColor(QPalette::Window, Qt::black);
    SchlepperPL->setPalette(palette);
    emit markerChanged(1.0, Qt::black);
}

void TMainFM::ShowIdleOutlook() {
    // Before anything is recorded: where the audio comes from and where it goes.
    if (QueryBool("get recording"))
        return;
    const std::string device = InputDeviceName();
    const QString folder = QFileInfo(FileNameED->text()).absolutePath();
    const int64_t free = FreeBytesFor(folder.toStdString());
    QString text =
        "Ready to record from " +
        (device.empty() ? QString("the default input") : "\"" + QString::fromStdString(device) + "\"") +
        " into " + folder;
    text += free >= 0 ? " (" + SizeText(free) + " free)." : QString(".");
    const QString elided = NoticeLB->fontMetrics().elidedText(text, Qt::ElideMiddle, NoticeLB->width());
    NoticeLB->setText(elided);
    NoticeLB->setToolTip(elided == text ? QString() : text);
    NoticeLB->setAccessibleDescription(text);
    if (free >= 0)
        DiskFreeLB->setText(SizeText(free));
}

void TMainFM::Tell(const QString& title, const QString& text) {
    // The window's notice line keeps it for whoever comes back; the tray's balloon reaches a
    // user away from the window.
    const QString elided = NoticeLB->fontMetrics().elidedText(text, Qt::ElideRight, NoticeLB->width());
    NoticeLB->setText(elided);
    NoticeLB->setToolTip(elided == text ? QString() : text);
    NoticeLB->setAccessibleDescription(text);
    if (MainTI->IsVisible())
        MainTI->ShowMessage(title, text);
}

void TMainFM::UpdatePeakMeter() {
    UpdatePeakMeterWith(QueryInt(FormatText("filter command %d get peak", StatsSlot)), TickCount());
}

void TMainFM::UpdatePeakMeterWith(int peak, uint32_t tick) {
    if (PeakPB->value() != peak) {
        PeakPB->setValue(peak);
        emit levelChanged(peak);
    }
    // A higher peak moves the marker at once; otherwise it holds for a second.
    if (!(peak > PeakHold || static_cast<int32_t>(tick - PeakHoldUntil) >= 0))
        return;
    PeakHold = peak;
    const QRect bar = PeakPB->geometry();
    const int halfMarker = SchlepperPL->height() / 2;  // whole pixels, as the marker is placed
    const int top = static_cast<int>((1.0 - peak / 32768.0) * bar.height() + bar.top() - halfMarker);
    const QPoint at(bar.center().x() - SchlepperPL->width() / 2, top);
    if (SchlepperPL->pos() != at)
        SchlepperPL->move(at);
    const QColor colour = peak > 31129.6   ? QColor(Qt::red)
                          : peak > 29491.2 ? QColor(0x80, 0, 0)
                                           : QColor(Qt::black);
    SetMarkerColour(SchlepperPL, colour);
    emit markerChanged(1.0 - peak / 32768.0, colour);
    PeakHoldUntil = tick + 1000;
}

QString SizeText(int64_t bytes) {
    const double kb = static_cast<double>(bytes) / 1024.0;
    if (kb < 1024.0)
        return QString::fromStdString(FormatText("%lld KB", static_cast<long long>(bytes / 1024)));
    if (kb < 1024.0 * 1024.0)
        return QString::fromStdString(FormatText("%.1f MB", kb / 1024.0));
    return QString::fromStdString(FormatText("%.2f GB", kb / (1024.0 * 1024.0)));
}

void TMainFM::UpdateStatistics() {
    // Statistics are 64-bit: a long recording passes 2 GiB and 25 days.
    SetText(WrittenLB, SizeText(QueryInt64("statistics get stream size")));
    PercentPB->setValue(QueryInt("statistics get buffer percent"));  // a bar repaints only on change
    SetText(InBufferLB, SizeText(QueryInt64("statistics get buffer level")));
    SetText(PacketsLostLB,
            QString::fromStdString(FormatText("%d", QueryInt("statistics get buffer overflows"))));
    SetText(TimeLB, TimeElapsedText(QueryInt64("statistics get stream time")));
}

void TMainFM::DisplayTMTimer() {
    if (!QueryBool("get recording"))
        return;
    // The meter moves at the timer's rate, ten times a second, only where it can be seen; the
    // figures change once a second; hidden, the window only watches the recording's rules.
    const bool onScreen = isVisible() && !isMinimized();
    const bool everySecond = ++DisplayTicks % kTicksPerSecond == 0;
    if (onScreen || TrayPeakBarFM->isVisible())
        UpdatePeakMeter();
    if (onScreen && NormSlot >= 0)
        UpdateNormalizeLevel();
    if (everySecond) {
        if (onScreen)
            UpdateStatistics();
        UpdateLongRecording(onScreen);
    }
    QCoreApplication::processEvents();
    // A failure inside the engine stops the recording and is told, instead of recording nothing.
    const TSessionVerdict failure = Session->CheckFailure();
    if (failure.action == TSessionAction::kStop) {
        const std::string& error = failure.sentence;
        const bool silent = SilentBatch();
        StartStop(false);
        if (silent) {
            CloseWindowFailed(esRecordingFailed);
        } else {
            Message(QString::fromStdString(error), "Error", QMessageBox::Critical);
        }
        return;
    }
    if (!QueryBool("get recording"))
        return;
    // Not a failure: the recording goes on, and the user hears why something is missing.
    const std::string notice = QueryText("get error");
    if (!notice.empty() && notice != NoticeTold) {
        NoticeTold = notice;
        Tell("Quillwave", QString::fromStdString(notice));
        if (SilentBatch())
            std::fprintf(stderr, "quillwave: %s\n", notice.c_str());
    }
    CheckBatchLimits();
}

void TMainFM::FollowRecordingState() {
    // Idle, the window sleeps: no timer runs until a recording or a test starts.
    const bool recording = QueryBool("get recording");
    if (recording && !DisplayTM->isActive()) {
        DisplayTicks = 0;
        DisplayTM->start();
        if (!TestMode)
            SafetyTM->start();
    } else if (!recording) {
        DisplayTM->stop();
        SafetyTM->stop();
    }
    UpdateTitle();
}
