/*
 * Splits standard input into command lines, waiting in short slices so that a request to end and
 * the recording's state are checked while the script is idle.
 */
#include "cli/line_reader.h"

#include "cli/console.h"
#include "os/signal_watch.h"

bool TLineReader::Next(TSignalWatch& signals, TConsole& console, std::string& line) {
    for (;;) {
        const size_t newline = pending.find('\n');
        if (newline != std::string::npos) {
            line = pending.substr(0, newline);
            pending.erase(0, newline + 1);
            return true;
        }
        // At the end of input, a last line without a newline still counts; an empty remainder ends
        // the reading.
        if (ended) {
            line = pending;
            pending.clear();
            return !line.empty();
        }
        const bool open = input.Wait(signals, 50, pending);
        console.NoteSignal(signals.Take());
        if (console.Signal() != 0)
            return false;
        console.CheckRecording();
        if (!open)
            ended = true;
    }
}
