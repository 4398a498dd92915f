#include "app/status_report.h"

#include <cstdio>
#include <cstdlib>

#include "platform/free_space.h"
#include "server/record_server.h"

namespace {

struct TStatusContext {
    TRecordServer& server;
    const std::string& idleFile;
};

std::string Ask(TRecordServer& server, const std::string& command) {
    std::string result;
    return server.Command(command, result) == 0 ? result : std::string();
}

bool Running(const TStatusContext& c) {
    return c.server.State() != rsIdle;
}

std::string File(const TStatusContext& c) {
    return Running(c) || c.idleFile.empty() ? c.server.OutputFileName() : c.idleFile;
}

std::string State(const TStatusContext& c) {
    switch (c.server.State()) {
        case rsIdle:
            return "idle";
        case rsPaused:
            return "paused";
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
    return ms.empty() || ms[0] == '-' ? std::string() : Milliseconds(std::atoll(ms.c_str()));
}

std::string DiskFree(const TStatusContext& c) {
    const int64_t free = FreeBytesFor(File(c));
    return free >= 0 ? std::to_string(free) : std::string();
}

std::string Error(const TStatusContext& c) {
    return Ask(c.server, "get error");
}

using TStatusValue = std::string (*)(const TStatusContext&);

struct TStatusKey {
    const char* key;
    TStatusValue value;
};

// The keys scripts rely on, in the order printed. New keys go at the end.
constexpr TStatusKey kStatusKeys[] = {
    {"state", State},
    {"file", File},
    {"format", Format},
    {"seconds", Seconds},
    {"bytes", Bytes},
    {"dropouts", Dropouts},
    {"disk-free", DiskFree},
    {"error", Error},
    {"dropout-seconds", DropoutSeconds},
    {"disk-seconds", DiskSeconds},
};

// One value per line whatever it holds.
std::string OneLine(std::string text) {
    for (char& ch : text) {
        if (ch == '\n' || ch == '\r' || ch == '\t')
            ch = ' ';
    }
    return text;
}

}  // namespace

std::string StatusReport(TRecordServer& server, const std::string& idleFile) {
    const TStatusContext context{server, idleFile};
    std::string report;
    for (const TStatusKey& k : kStatusKeys)
        report += std::string(k.key) + '\t' + OneLine(k.value(context)) + '\n';
    return report;
}
