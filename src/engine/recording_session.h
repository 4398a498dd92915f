// The rules of one recording, the same for the window and the console: when it stops (a failure,
// the drive's reserve, a limit) and when it goes on in the next file (a file size limit, a slice).
// The frontend looks periodically and carries the verdict out; it alone knows the next file's name.
#pragma once

#include <cstdint>
#include <string>

class TRecordServer;
struct TDiskOutlook;

enum class TSessionAction : uint8_t {
    kNone,
    kStop,      // stop the recording; sentence says why
    kNextFile,  // go on in the next file before the file grows past fileLimit
    kSlice,     // a slice is full: go on in the next file
};

enum class TSessionCause : uint8_t {
    kNone,
    kFailure,
    kDiskReserve,
    kTimeLimit,
    kSizeLimit,
    kFileLimit,
    kSlice
};

struct TSessionVerdict {
    TSessionAction action = TSessionAction::kNone;
    TSessionCause cause = TSessionCause::kNone;
    // Why a stop happens, as a plain sentence.
    std::string sentence;
    // kNextFile: the size no file may pass, and whether the file system or "output limit" sets it.
    int64_t fileLimit = 0;
    bool limitOfFileSystem = false;

    // kNextFile: what is told once the recording goes on in next.
    std::string NextFileSentence(const std::string& full, const std::string& next) const;
};

// 0 switches a rule off.
struct TSessionLimits {
    int64_t timeLimitSeconds = 0;  // of the whole recording
    int64_t sizeLimitBytes = 0;
    int64_t timeSliceSeconds = 0;  // of each file
    int64_t sizeSliceBytes = 0;
};

class TRecordingSession {
  public:
    explicit TRecordingSession(TRecordServer& server) : server(server) {}

    void SetLimits(const TSessionLimits& value) { limits = value; }
    const TSessionLimits& Limits() const { return limits; }

    // Every rule in turn, for a frontend that looks at all of them at one rate; nextLookMs is the
    // recording time until it looks again.
    TSessionVerdict Check(int64_t nextLookMs);

    // The rules one by one, for a frontend that looks at them at different rates.
    // A failed recording (a write error, a lost device).
    TSessionVerdict CheckFailure();
    // The drive: stops while the reserve (15 s of output, at least 2 MiB) is still free, or when
    // the recording would reach it before the next look.
    TSessionVerdict CheckDisk(int64_t nextLookMs);
    // A file kept below the file system's limit or "output limit", with a margin for what the
    // buffers still hold.
    TSessionVerdict CheckFileLimit();
    // Time and size limits of the recording, and slices of its files.
    TSessionVerdict CheckLimits();

    // At the stop of a recording that lost audio: what was lost ("" when nothing). marked adds
    // where the gaps are marked.
    std::string DropoutSentence(bool marked);
    // What became of lostMs of audio of which silenceMs was filled with silence: a device's gap is
    // filled, audio the program could not take in time (a ring overflow) is missing from the file.
    static std::string LossKinds(int64_t lostMs, int64_t silenceMs);

    // A file is continued in the next this far below its limit at the least.
    static constexpr int64_t kLeastLimitMargin = int64_t{4} * 1024 * 1024;
    static int64_t LimitMargin(int64_t limit, int64_t reserveBytes);

  private:
    // The two rules over one look at the file system.
    TSessionVerdict CheckDisk(int64_t nextLookMs, const TDiskOutlook& disk);
    TSessionVerdict CheckFileLimit(const TDiskOutlook& disk);
    bool Running() const;
    int64_t Statistic(const std::string& item);

    TRecordServer& server;
    TSessionLimits limits;
};
