/*
 * Waits with poll on standard input and, when signal watching is installed, on the signals'
 * descriptor. A timeout or a signal returns true with nothing added.
 */
#include "os/console_input.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "os/signal_watch.h"

struct TConsoleInput::TState {
    bool ended = false;
};

TConsoleInput::TConsoleInput() : state(std::make_shared<TState>()) {}

TConsoleInput::~TConsoleInput() = default;

bool TConsoleInput::Wait(TSignalWatch& signals, int ms, std::string& text) {
    if (state->ended)
        return false;
    pollfd watched[2] = {{0, POLLIN, 0}, {signals.ReadFd(), POLLIN, 0}};
    const int n = ::poll(watched, signals.Installed() ? 2 : 1, ms);
    if (n <= 0 || (watched[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
        return true;
    char buffer[4096];
    const ssize_t got = ::read(0, buffer, sizeof(buffer));
    if (got > 0) {
        text.append(buffer, static_cast<size_t>(got));
    } else if (got == 0 || errno != EINTR) {
        state->ended = true;
    }
    return true;
}
