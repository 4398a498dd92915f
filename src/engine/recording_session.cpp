/*
 * Turns the record server's state, statistics and disk outlook into a verdict that the frontend
 * carries out: stop with a sentence, go on in a next file, or nothing. Check applies the rules in
 * a fixed order (failure, disk reserve, file limit, then time and size limits and slices) and
 * returns the first that acts, reading the disk outlook only once for the two disk rules. The
 * public rules act only while the server is recording or paused. Statistics come from text
 * commands to the server, and any that cannot be read count as 0. It also builds the sentences
 * about the next file and about lost audio.
 */
#include "engine/recording_session.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "engine/record_server.h"
#include "os/stream_name.h"

namespace {

std::string Quoted(const std::string& name) {
    return "\"" + name + "\"";
}

// Example: 1234 ms gives "1.234 s".
std::string Seconds(int64_t ms) {
    char text[48];
    std::snprintf(text, sizeof text, "%lld.%03lld s", static_cast<long long>(ms / 1000),
                  static_cast<long long>(ms % 1000));
    return text;
}

TSessionVerdict Stop(TSessionCause cause, std::string sentence) {
    TSessionVerdict v;
    v.action = TSessionAction::kStop;
    v.cause = cause;
    v.sentence = std::move(sentence);
    return v;
}

}  // namespace

// A slice needs no reason; otherwise limitOfFileSystem picks which limit the sentence names.
std::string TSessionVerdict::NextFileSentence(const std::string& full, const std::string& next) const {
    if (action == TSessionAction::kSlice)
        return "The recording continues in " + Quoted(next) + ".";
    if (limitOfFileSystem) {
        return "The file system of " + Quoted(full) + " holds files of at most " + std::to_string(fileLimit) +
               " bytes; the recording continues in " + Quoted(next) + ".";
    }
    return "Each file of the recording is kept below " + std::to_string(fileLimit) +
           " bytes (\"output limit\"); the recording continues in " + Quoted(next) + ".";
}

bool TRecordingSession::Running() const {
    return server.State() == rsRecording || server.State() == rsPaused;
}

int64_t TRecordingSession::Statistic(const std::string& item) {
    std::string value;
    // A failed command, or text that atoll cannot read, gives 0, so a rule based on it does not
    // fire.
    if (server.Command("statistics get " + item, value) != 0)
        return 0;
    return std::atoll(value.c_str());
}

int64_t TRecordingSession::LimitMargin(int64_t limit, int64_t reserveBytes) {
    // The margin is the reserve, at least 4 MiB, but never more than a quarter of the limit.
    // Example: a limit of 8 MiB gives min(2 MiB, 4 MiB) = 2 MiB.
    return std::min(limit / 4, std::max(kLeastLimitMargin, reserveBytes));
}

TSessionVerdict TRecordingSession::Check(int64_t nextLookMs) {
    // A failure first: a drive that filled is told as the write that failed.
    TSessionVerdict v = CheckFailure();
    // A failure verdict wins over every other rule, and nothing else is checked once the recording
    // is no longer running.
    if (v.action != TSessionAction::kNone || !Running())
        return v;
    // One look at the file system serves both rules that need it.
    const TDiskOutlook disk = server.DiskOutlook();
    v = CheckDisk(nextLookMs, disk);
    if (v.action == TSessionAction::kNone)
        v = CheckFileLimit(disk);
    if (v.action == TSessionAction::kNone)
        v = CheckLimits();
    return v;
}

TSessionVerdict TRecordingSession::CheckFailure() {
    if (!Running())
        return {};
    std::string failed;
    server.Command("get failed", failed);
    // Only the exact answer "1" counts as a failure.
    if (failed != "1")
        return {};
    std::string error;
    server.Command("get error", error);
    // The server's error text becomes the stop sentence unchanged.
    return Stop(TSessionCause::kFailure, error);
}

TSessionVerdict TRecordingSession::CheckDisk(int64_t nextLookMs) {
    if (!Running())
        return {};
    return CheckDisk(nextLookMs, server.DiskOutlook());
}

TSessionVerdict TRecordingSession::CheckDisk(int64_t nextLookMs, const TDiskOutlook& disk) {
    const int64_t reserve = std::max(TDiskForecast::kLeastReserve, disk.reserveBytes);
    // A negative free-space or time-left value means unknown and switches off its test.
    const bool intoReserve = disk.freeBytes >= 0 && disk.freeBytes < reserve;
    // The next look may come too late.
    const bool beforeNextLook = disk.timeLeftMs >= 0 && disk.timeLeftMs < nextLookMs;
    if (!intoReserve && !beforeNextLook)
        return {};
    // Filled by someone else between two looks, the drive may have no room left at all.
    const std::string drive = "the drive of " + Quoted(server.OutputFileName());
    if (disk.freeBytes == 0)
        return Stop(TSessionCause::kDiskReserve,
                    "Recording stopped: " + drive + " is full (No space left on device).");
    // The rest is kept to finish the file.
    const int64_t free = std::max<int64_t>(disk.freeBytes, 0);
    // Seconds are rounded up, so spaceMs 14001 reads "15 seconds"; without a time estimate, KiB
    // are rounded up, while the free figure in brackets is rounded down.
    const std::string left = disk.spaceMs >= 0 ? std::to_string((disk.spaceMs + 999) / 1000) + " seconds"
                                               : std::to_string((free + 1023) / 1024) + " KiB";
    return Stop(TSessionCause::kDiskReserve, "Recording stopped: less than " + left + " of space left on " +
                                                 drive + " (" + std::to_string(free / 1024) + " KiB free).");
}

TSessionVerdict TRecordingSession::CheckFileLimit() {
    if (!Running())
        return {};
    return CheckFileLimit(server.DiskOutlook());
}

TSessionVerdict TRecordingSession::CheckFileLimit(const TDiskOutlook& disk) {
    // A stream has no next file.
    if (IsStreamName(server.OutputFileName()))
        return {};
    const int64_t own = disk.largestFile;
    const int64_t set = server.OutputLimit();
    // With both limits set the smaller wins; otherwise the positive one, and none when neither is
    // positive. Example: own 4294967295 and set 2000000000 give 2000000000, and limitOfFileSystem
    // is false.
    const int64_t limit = own > 0 && set > 0 ? std::min(own, set) : std::max(own, set);
    if (limit <= 0)
        return {};
    // Example: limit 2000000000 with a 4194304-byte margin switches files once the file size
    // reaches 1995805696.
    if (Statistic("file size") + LimitMargin(limit, disk.reserveBytes) < limit)
        return {};
    TSessionVerdict v;
    v.action = TSessionAction::kNextFile;
    v.cause = TSessionCause::kFileLimit;
    v.fileLimit = limit;
    // Also true when "output limit" equals the file system's limit.
    v.limitOfFileSystem = own > 0 && own == limit;
    return v;
}

TSessionVerdict TRecordingSession::CheckLimits() {
    if (!Running())
        return {};
    const TSessionLimits& l = limits;
    // The stream time in ms is cut to whole seconds, so 59999 ms does not reach a limit of 60 s.
    // The stop limits come before the slices, so a stop wins when both apply.
    if (l.timeLimitSeconds > 0 && Statistic("stream time") / 1000 >= l.timeLimitSeconds) {
        return Stop(TSessionCause::kTimeLimit, "The recording reached its time limit of " +
                                                   std::to_string(l.timeLimitSeconds) +
                                                   " s and was stopped.");
    }
    if (l.sizeLimitBytes > 0 && Statistic("stream size") >= l.sizeLimitBytes) {
        return Stop(TSessionCause::kSizeLimit, "The recording reached its size limit of " +
                                                   std::to_string(l.sizeLimitBytes) +
                                                   " bytes and was stopped.");
    }
    // Either slice rule alone starts the next file; the verdict carries no sentence.
    if ((l.timeSliceSeconds > 0 && Statistic("file time") / 1000 >= l.timeSliceSeconds) ||
        (l.sizeSliceBytes > 0 && Statistic("file size") >= l.sizeSliceBytes)) {
        TSessionVerdict v;
        v.action = TSessionAction::kSlice;
        v.cause = TSessionCause::kSlice;
        return v;
    }
    return {};
}

std::string TRecordingSession::DropoutSentence(bool marked) {
    if (!Running())
        return "";
    const int64_t count = Statistic("dropouts count");
    // No sentence when nothing was lost or the recording has ended.
    if (count <= 0)
        return "";
    const int64_t lostMs = Statistic("dropouts time");
    return "The recording had " + std::to_string(count) + " dropout" + (count == 1 ? "" : "s") + " (" +
           Seconds(lostMs) + " of audio lost)" +
           (marked ? "; each is marked in the \".labels.txt\" file beside its recording file" : "") + ".";
}

std::string TRecordingSession::LossKinds(int64_t lostMs, int64_t silenceMs) {
    // The silence is kept within 0..lostMs, so when both are 0 the first sentence is chosen.
    // Example: lostMs 1500 and silenceMs 500 give "0.500 s in gaps … and 1.000 s in buffer
    // overflows".
    silenceMs = std::clamp<int64_t>(silenceMs, 0, std::max<int64_t>(lostMs, 0));
    if (silenceMs == lostMs)
        return "the device had gaps (overruns), each filled with silence in the file";
    if (silenceMs == 0)
        return "the program was held up and its buffer overflowed, so that audio is missing from the file";
    return Seconds(silenceMs) + " in gaps of the device, filled with silence, and " +
           Seconds(lostMs - silenceMs) + " in buffer overflows, missing from the file";
}
