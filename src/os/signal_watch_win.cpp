#include <windows.h>

#include <atomic>
#include <csignal>

#include "os/signal_watch.h"

// Console control events in place of signals: Ctrl+C is SIGINT, Ctrl+Break SIGBREAK, and closing
// the console window, logging off or shutting down SIGTERM.
// Windows raises no signal for a broken pipe: the write fails.
void IgnoreBrokenPipes() {}

namespace {

std::atomic<int> pending{0};
HANDLE arrived = nullptr;
// Set when the watch ends, that is once the program has finished its file.
HANDLE finished = nullptr;

BOOL WINAPI OnControl(DWORD type) {
    int signo = SIGTERM;
    if (type == CTRL_C_EVENT)
        signo = SIGINT;
    else if (type == CTRL_BREAK_EVENT)
        signo = SIGBREAK;
    int none = 0;
    pending.compare_exchange_strong(none, signo);
    ::SetEvent(arrived);
    if (signo == SIGTERM) {
        // Windows ends the process as soon as this returns (and after about five seconds
        // anyway), so the file is finished first.
        ::WaitForSingleObject(finished, 4500);
    }
    return TRUE;
}

}  // namespace

TSignalWatch::TSignalWatch() {
    arrived = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    finished = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (arrived == nullptr || finished == nullptr || !::SetConsoleCtrlHandler(OnControl, TRUE))
        return;
    readFd = 0;  // installed; there is no descriptor to watch on Windows
}

TSignalWatch::~TSignalWatch() {
    if (readFd < 0)
        return;
    ::SetEvent(finished);
    ::SetConsoleCtrlHandler(OnControl, FALSE);
    readFd = -1;
}

int TSignalWatch::Take() {
    if (readFd < 0)
        return 0;
    ::ResetEvent(arrived);
    return pending.exchange(0);
}

int TSignalWatch::Wait(int ms) {
    if (readFd < 0) {
        ::Sleep(static_cast<DWORD>(ms));
        return 0;
    }
    ::WaitForSingleObject(arrived, static_cast<DWORD>(ms));
    return Take();
}
