// What a long unattended recording needs shown and told: dropouts, the time left on the drive,
// and files kept below their file system's size limit.
#include <QFileInfo>
#include <algorithm>
#include <cstdio>

#include "app/format_text.h"
#include "app/forms/main_form.h"
#include "app/forms/tray_icon.h"
#include "engine/recording_session.h"

namespace {

// Under this much recording time left on the drive the tray says so, once.
constexpr int64_t kDiskLowMs = int64_t{10} * 60 * 1000;

// Milliseconds as seconds with three decimals: 2345 ms gives "2.345 s".
QString Seconds(int64_t ms) {
    return QString::fromStdString(
        FormatText("%lld.%03lld s", static_cast<long long>(ms / 1000), static_cast<long long>(ms % 1000)));
}

// The count, then the lost time in brackets: 3 dropouts losing 1500 ms give "3 (1.500 s)".
QString DropoutsText(int64_t count, int64_t lostMs) {
    return QString::fromStdString(FormatText("%lld", static_cast<long long>(count))) + " (" +
           Seconds(lostMs) + ")";
}

// h:mm:ss of recording time.
QString Duration(int64_t ms) {
    // Hours are not wrapped at a day: 90061000 ms is 90061 s, which gives 25 hours, 1 minute and 1
    // second, shown "25:01:01".
    const int64_t s = ms / 1000;
    return QString::fromStdString(FormatText("%lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                                             static_cast<long long>(s % 3600 / 60),
                                             static_cast<long long>(s % 60)));
}

}  // namespace

// Runs once a second while recording. onScreen only decides whether labels are written, and then
// only when their text changed; the dropout notice, the low-disk notice and the file-limit check
// run even while the window is hidden.
void TMainFM::UpdateLongRecording(bool onScreen) {
    const int64_t count = QueryInt64("statistics get dropouts count");
    const int64_t lostMs = QueryInt64("statistics get dropouts time");
    const QString dropouts = DropoutsText(count, lostMs);
    if (onScreen && DropoutsLB->text() != dropouts)
        DropoutsLB->setText(dropouts);
    // The alarm colour, from the first dropout on.
    const QString style = count > 0 ? "color: red; font-weight: bold" : "";
    if (onScreen && DropoutsLB->styleSheet() != style)
        DropoutsLB->setStyleSheet(style);
    // DropoutsTold stays set until ResetStatistics clears it, so the balloon about lost audio
    // comes once per recording however many gaps follow.
    if (count > 0 && !DropoutsTold) {
        DropoutsTold = true;
        // A test writes no file, so no labels file is named.
        const QString marked =
            TestMode ? QString() : "; each gap is marked in \"" + FileNameED->text() + ".labels.txt\"";
        Tell("Quillwave: audio was lost", "The recording lost " + Seconds(lostMs) + " of audio: " +
                                              QString::fromStdString(TRecordingSession::LossKinds(
                                                  lostMs, QueryInt64("statistics get dropouts silence"))) +
                                              marked + ". The recording goes on.");
    }

    // A test writes nothing, so free space and time left on the drive are neither shown nor
    // watched.
    if (!TestMode) {
        const int64_t free = QueryInt64("statistics get disk free");
        const int64_t leftMs = QueryInt64("statistics get disk time");
        // A negative figure means there is none, shown as "-".
        const QString disk = free >= 0 ? SizeText(free) : QString("-");
        if (onScreen && DiskFreeLB->text() != disk)
            DiskFreeLB->setText(disk);
        const QString left = leftMs >= 0 ? Duration(leftMs) : QString("-");
        if (onScreen && DiskTimeLB->text() != left)
            DiskTimeLB->setText(left);
        // kDiskLowMs is 600000 ms: with 540000 ms left, the notice says "0:09:00", and DiskLowTold
        // keeps it from being repeated.
        if (leftMs >= 0 && leftMs < kDiskLowMs && !DiskLowTold) {
            DiskLowTold = true;
            Tell("Quillwave: the drive is nearly full",
                 "Less than 10 minutes of recording time are left on the drive of \"" + FileNameED->text() +
                     "\" (" + Duration(leftMs) + "). The recording stops before the drive is full.");
        }
    }

    // A file system that caps a file's size (FAT32), or "output limit": the recording goes on in
    // the next file.
    if (TestMode)
        return;
    const TSessionVerdict verdict = Session->CheckFileLimit();
    if (verdict.action != TSessionAction::kNextFile)
        return;
    // The name is taken before NextSlice, which moves the edit on to the next file, so the
    // sentence can name both the full file and the new one.
    const QString full = FileNameED->text();
    NextSlice();
    // If moving to the next file ended the recording, no continuation is told.
    if (!QueryBool("get recording"))
        return;
    const QString text = QString::fromStdString(
        verdict.NextFileSentence(full.toStdString(), FileNameED->text().toStdString()));
    Tell("Quillwave: recording continues in a new file", text);
    // Written to stderr whether or not the run is silent, besides the balloon.
    std::fprintf(stderr, "quillwave: %s\n", text.toLocal8Bit().constData());
}

// Only a silent batch run prints the dropout summary on stop; an empty sentence prints nothing.
void TMainFM::ReportDropoutsOnStop() {
    if (!SilentBatch())
        return;
    const std::string sentence = Session->DropoutSentence(true);
    if (!sentence.empty())
        std::fprintf(stderr, "quillwave: %s\n", sentence.c_str());
}
