/*
 * Turns SIGTERM, SIGINT and SIGHUP into bytes on a non-blocking pipe: the handler writes the
 * signal number, and Take or Wait reads it back in the program's loop. The handler and the watch
 * share one global write end. The constructor publishes it before installing the handlers, and the
 * destructor restores the default actions before clearing it and closing the pipe. If the pipe
 * cannot be made, nothing is caught and Wait only sleeps.
 */
#include "os/signal_watch.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace {

const int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Only what is safe inside a handler: one write to a non-blocking pipe.
volatile sig_atomic_t pipeEnd = -1;

void OnSignal(int signo) {
    const int saved = errno;
    const int fd = pipeEnd;
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(signo);
        // A full pipe drops the byte, and the bytes already waiting still wake the reader.
        [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
    }
    errno = saved;
}

// Caught rather than ignored: an ignored signal would stay ignored in the programs this one
// starts, a caught one is reset for them.
void OnBrokenPipe(int) {}

}  // namespace

void IgnoreBrokenPipes() {
    struct sigaction action {};
    action.sa_handler = OnBrokenPipe;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGPIPE, &action, nullptr);
}

TSignalWatch::TSignalWatch() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    readFd = fds[0];
    writeFd = fds[1];
    pipeEnd = writeFd;
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signo : kSignals)
        ::sigaction(signo, &action, nullptr);
}

TSignalWatch::~TSignalWatch() {
    if (readFd < 0)
        return;
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (const int signo : kSignals)
        ::sigaction(signo, &action, nullptr);
    pipeEnd = -1;
    ::close(readFd);
    ::close(writeFd);
}

int TSignalWatch::Take() {
    if (readFd < 0)
        return 0;
    int first = 0;
    unsigned char bytes[16];
    ssize_t n;
    // Drains every waiting byte so the pipe stops being readable, and keeps only the earliest; for
    // example, SIGINT then SIGTERM gives SIGINT.
    while ((n = ::read(readFd, bytes, sizeof(bytes))) > 0) {
        if (first == 0)
            first = bytes[0];
    }
    return first;
}

int TSignalWatch::Wait(int ms) {
    if (readFd < 0) {
        ::usleep(static_cast<useconds_t>(ms) * 1000);
        return 0;
    }
    pollfd p{readFd, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0)
        return 0;
    return Take();
}
