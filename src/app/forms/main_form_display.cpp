// The status display: times, sizes, buffer, the level meter, and the checks of every tick.
#include <QDateTime>

#include "app/format_text.h"
#include "app/forms/main_form.h"

namespace {

QString TimeText(int64_t ms) {
    const int64_t seconds = ms / 1000;
    return QString::fromStdString(FormatText("%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                                             static_cast<long long>(seconds / 60 % 60),
                                             static_cast<long long>(seconds % 60)));
}

QString SizeText(int64_t bytes) {
    return QString::fromStdString(FormatText("%lld K", static_cast<long long>(bytes / 1024)));
}

}  // namespace

void TMainFM::ResetStatistics() {
    TimeLB->setText(TimeText(0));
    FileTimeLB->setText(TimeText(0));
    StreamSizeLB->setText(SizeText(0));
    FileSizeLB->setText(SizeText(0));
    BufferLB->setText("0%");
    OverflowsLB->setText("0");
    PeakHold = 0;
    PeakHoldUntil = 0;
    UpdatePeakMeter(0);
}

void TMainFM::UpdatePeakMeter(int peak) {
    const int64_t now = QDateTime::currentMSecsSinceEpoch();
    if (peak >= PeakHold || now > PeakHoldUntil) {
        PeakHold = peak;
        PeakHoldUntil = now + 1000;
    }
    PeakPB->setValue(peak);
}

void TMainFM::DisplayTMTimer() {
    if (StatsSlot >= 0)
        UpdatePeakMeter(QueryInt(FormatText("filter command %d get peak", StatsSlot)));
    if (!QueryBool("get recording"))
        return;
    const int64_t streamMs = QueryInt64("statistics get stream time");
    const int64_t streamBytes = QueryInt64("statistics get stream size");
    const int64_t fileMs = QueryInt64("statistics get file time");
    const int64_t fileBytes = QueryInt64("statistics get file size");
    TimeLB->setText(TimeText(streamMs));
    FileTimeLB->setText(TimeText(fileMs));
    StreamSizeLB->setText(SizeText(streamBytes));
    FileSizeLB->setText(SizeText(fileBytes));
    BufferLB->setText(QString::fromStdString(QueryText("statistics get buffer percent")) + "%");
    OverflowsLB->setText(QString::fromStdString(QueryText("statistics get buffer overflows")));
    if (NormSlot >= 0)
        UpdateNormalizeLevel();
    // A failure inside the engine stops the recording and is told, instead of recording nothing.
    const std::string error = QueryText("get error");
    if (!error.empty()) {
        const bool silent = SilentBatch();
        StartStop(false);
        if (silent) {
            CloseWindow();
        } else {
            Message(QString::fromStdString(error), "Error", QMessageBox::Critical);
        }
        return;
    }
    CheckBatchLimits(streamMs, streamBytes, fileMs, fileBytes);
}
