// What "quillwave -status" and "quillwave-cli --status" print about a record server: one
// "key<TAB>value" line per key, always the same keys in the same order, or with --json the same
// keys as one JSON object.
#pragma once

#include <cstdint>
#include <string>

class TRecordServer;

// The recording that ended last, kept for schedulers that ask after the stop.
struct TLastRecording {
    std::string file;
    int64_t ms = -1;  // -1: no recording has ended yet
    int64_t dropouts = 0;
    // Why it ended: one of the reasons below.
    std::string reason;
};

inline constexpr char kEndedByUser[] = "user";
inline constexpr char kEndedByLimit[] = "limit";
inline constexpr char kEndedByDiskReserve[] = "disk-reserve";
inline constexpr char kEndedByDeviceLost[] = "device-lost";
inline constexpr char kEndedByWriteError[] = "write-error";

// Asked just before the stop, while the server still counts the recording.
TLastRecording NoteLastRecording(TRecordServer& server, const std::string& file, const std::string& reason);
// A recording that failed: whether its device stopped delivering or its output failed.
const char* FailureReason(TRecordServer& server);

// What the front end knows beyond the server.
struct TStatusExtras {
    // The name the next recording would write, shown as "file" while idle (the window's output
    // name); empty: the name last given to the server.
    std::string idleFile;
    // Why the front end's last start failed, where the server does not know it.
    std::string error;
    TLastRecording last;
};

std::string StatusReport(TRecordServer& server, const TStatusExtras& extras = {}, bool json = false);
std::string StatusReport(TRecordServer& server, const std::string& idleFile);

// A text as a JSON string, quoted; bytes that are no UTF-8 become U+FFFD.
std::string JsonString(const std::string& text);
