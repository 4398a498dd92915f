/*
 * Builds the -status and --status report. Each entry of kStatusKeys pairs a key with a function
 * that reads one value from the record server through text commands, or from the front end's
 * extras. StatusReport calls those functions in table order and writes the results either as
 * tab-separated lines or as one JSON object. NoteLastRecording and FailureReason give the front
 * end the remembered last recording and why it failed.
 */
#include "frontend/status_report.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "engine/record_server.h"
#include "os/free_space.h"

namespace {

struct TStatusContext {
    TRecordServer& server;
    const TStatusExtras& extras;
};

// A command the server refuses yields an empty string. The numeric readers below then get 0 from
// atoll, and a text value comes out empty.
std::string Ask(TRecordServer& server, const std::string& command) {
    std::string result;
    return server.Command(command, result) == 0 ? result : std::string();
}

bool Running(const TStatusContext& c) {
    return c.server.State() != rsIdle;
}

std::string File(const TStatusContext& c) {
    // While a recording runs, the server's current file is shown. When idle, the front end's next
    // name is shown if it has one, and otherwise the server's.
    return Running(c) || c.extras.idleFile.empty() ? c.server.OutputFileName() : c.extras.idleFile;
}

std::string State(const TStatusContext& c) {
    switch (c.server.State()) {
        case rsIdle:
            return "idle";
        case rsPaused:
            return "paused";
        // Covers every state other than idle and paused.
        default:
            // A test recording runs through the converter that writes nothing.
            return Ask(c.server, "encoder command current get id") == "NULL" ? "test" : "recording";
    }
}

std::string Format(const TStatusContext& c) {
    return Ask(c.server, "encoder command current get id");
}

std::string Milliseconds(long long ms);

std::string Seconds(const TStatusContext& c) {
    return Milliseconds(Running(c) ? std::atoll(Ask(c.server, "statistics get stream time").c_str()) : 0);
}

std::string Bytes(const TStatusContext& c) {
    return Running(c) ? Ask(c.server, "statistics get stream size") : "0";
}

// Formats milliseconds as seconds with three decimals; for example 83456 becomes "83.456" and 7
// becomes "0.007".
std::string Milliseconds(long long ms) {
    char text[32];
    std::snprintf(text, sizeof(text), "%lld.%03lld", ms / 1000, ms % 1000);
    return text;
}

// Device overruns, stalls of the program and buffer overflows of the running recording.
std::string Dropouts(const TStatusContext& c) {
    return Running(c) ? Ask(c.server, "statistics get dropouts count") : "0";
}

// The audio they lost in all.
std::string DropoutSeconds(const TStatusContext& c) {
    return Milliseconds(Running(c) ? std::atoll(Ask(c.server, "statistics get dropouts time").c_str()) : 0);
}

// The recording time the output's drive holds at the rate the file grows; empty while not known.
std::string DiskSeconds(const TStatusContext& c) {
    if (!Running(c))
        return "";
    const std::string ms = Ask(c.server, "statistics get disk time");
    // An empty answer or a negative one means the remaining time is not known yet, and it is
    // reported as empty, which JSON shows as null.
    return ms.empty() || ms[0] == '-' ? std::string() : Milliseconds(std::atoll(ms.c_str()));
}

std::string DiskFree(const TStatusContext& c) {
    // A negative result means the free space could not be found, and it is reported as empty.
    const int64_t free = FreeBytesFor(File(c));
    return free >= 0 ? std::to_string(free) : std::string();
}

std::string Error(const TStatusContext& c) {
    // A reason set by the front end wins over the server's own error text.
    return c.extras.error.empty() ? Ask(c.server, "get error") : c.extras.error;
}

bool Ended(const TStatusContext& c) {
    // Zero counts as ended, since -1 is the only value that marks "none yet".
    return c.extras.last.ms >= 0;
}

std::string LastFile(const TStatusContext& c) {
    return c.extras.last.file;
}

std::string LastSeconds(const TStatusContext& c) {
    return Ended(c) ? Milliseconds(c.extras.last.ms) : std::string();
}

std::string LastDropouts(const TStatusContext& c) {
    return Ended(c) ? std::to_string(c.extras.last.dropouts) : std::string();
}

std::string LastError(const TStatusContext& c) {
    return c.extras.last.reason;
}

using TStatusValue = std::string (*)(const TStatusContext&);

struct TStatusKey {
    const char* key;
    TStatusValue value;
    // Number values are written into JSON as they are, so their functions must return a plain
    // decimal or an empty string.
    bool number;  // in JSON a number, or null when empty
};

// The keys scripts rely on, in the order printed. New keys go at the end.
constexpr TStatusKey kStatusKeys[] = {
    {"state", State, false},
    {"file", File, false},
    {"format", Format, false},
    {"seconds", Seconds, true},
    {"bytes", Bytes, true},
    {"dropouts", Dropouts, true},
    {"disk-free", DiskFree, true},
    {"error", Error, false},
    {"dropout-seconds", DropoutSeconds, true},
    {"disk-seconds", DiskSeconds, true},
    {"last-file", LastFile, false},
    {"last-seconds", LastSeconds, true},
    {"last-dropouts", LastDropouts, true},
    {"last-error", LastError, false},
};

// One value per line whatever it holds.
std::string OneLine(std::string text) {
    // Keeps a value from breaking the key<TAB>value layout; for example "a\tb" becomes "a b".
    for (char& ch : text) {
        if (ch == '\n' || ch == '\r' || ch == '\t')
            ch = ' ';
    }
    return text;
}

// The length of the UTF-8 sequence at text[i], or 0 where none starts.
size_t Utf8Length(const std::string& text, size_t i) {
    const auto b = [&text](size_t k) { return static_cast<unsigned char>(text[k]); };
    // Bytes 0x80 to 0xC1 and 0xF5 and up can never start a valid sequence; these are continuation
    // bytes and leads that could only give over-long or too-large codes, so they end up in the
    // final else.
    const unsigned char lead = b(i);
    size_t n = 0;
    unsigned min = 0;
    unsigned code = 0;
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF) {
        n = 2, min = 0x80, code = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        n = 3, min = 0x800, code = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        n = 4, min = 0x10000, code = lead & 0x07u;
    } else {
        return 0;
    }
    // A sequence cut short by the end of the text is invalid.
    if (i + n > text.size())
        return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0u) != 0x80)
            return 0;
        code = code << 6 | (b(i + k) & 0x3Fu);
    }
    // Refuses over-long forms, code points past U+10FFFF and UTF-16 surrogates. For example C3 A9
    // decodes to 0xE9, at least 0x80, so it counts 2 bytes, while E0 80 80 decodes to 0, below
    // 0x800, so it counts 0.
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return n;
}

}  // namespace

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const size_t n = Utf8Length(text, i);
        // Each invalid byte becomes its own U+FFFD and the scan moves on by one byte, so the bytes
        // after it can still start a valid sequence.
        if (n == 0) {
            out += "\\ufffd";
            ++i;
            continue;
        }
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c == 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof(escape), "\\u%04x", c);
            out += escape;
        } else {
            // Valid multi-byte sequences and printable ASCII are copied unchanged.
            out.append(text, i, n);
        }
        i += n;
    }
    return out + "\"";
}

std::string StatusReport(TRecordServer& server, const TStatusExtras& extras, bool json) {
    const TStatusContext context{server, extras};
    std::string report = json ? "{" : "";
    for (const TStatusKey& k : kStatusKeys) {
        const std::string value = k.value(context);
        if (!json) {
            report += std::string(k.key) + '\t' + OneLine(value) + '\n';
            continue;
        }
        // The report holds just "{" until the first pair is added, so a size above 1 means a comma
        // is needed.
        if (report.size() > 1)
            report += ", ";
        report += JsonString(k.key) + ": ";
        if (!k.number)
            report += JsonString(value);
        else
            report += value.empty() ? "null" : value;
    }
    return json ? report + "}\n" : report;
}

std::string StatusReport(TRecordServer& server, const std::string& idleFile) {
    TStatusExtras extras;
    extras.idleFile = idleFile;
    return StatusReport(server, extras);
}

TLastRecording NoteLastRecording(TRecordServer& server, const std::string& file, const std::string& reason) {
    TLastRecording last;
    last.file = file;
    // Negative times are raised to 0, so the noted recording always counts as ended, even when the
    // server refuses the command.
    last.ms = std::max(0LL, std::atoll(Ask(server, "statistics get stream time").c_str()));
    last.dropouts = std::atoll(Ask(server, "statistics get dropouts count").c_str());
    last.reason = reason;
    return last;
}

const char* FailureReason(TRecordServer& server) {
    TWaveInDevice* device = server.Device();
    // A missing device counts as a write error. Only a device that exists but has stopped
    // delivering is reported as lost.
    return device != nullptr && !device->IsDelivering() ? kEndedByDeviceLost : kEndedByWriteError;
}
