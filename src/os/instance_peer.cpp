/*
 * Wraps one accepted connection from a later start so the window's event loop can use it. Accept
 * keeps only peers that are this user, and Receive takes a bounded amount without waiting. Send
 * writes everything, waiting up to a second for room each time the socket is full. The open flag
 * gates Receive, Send and Close, so the descriptor is closed once.
 */
#include "os/instance_peer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "os/single_instance.h"

namespace {

constexpr int kSendWaitMs = 1000;
// Read per call, so a flood from the other end cannot hold up the window: the event loop calls
// again while more waits.
constexpr size_t kReadPerCall = size_t{64} * 1024;

}  // namespace

TInstancePeer::~TInstancePeer() {
    Close();
}

void TInstancePeer::PrepareListening(int listenFd) {
    // The event loop can report a connection that is gone by the time it is accepted.
    const int flags = ::fcntl(listenFd, F_GETFL);
    if (flags >= 0)
        ::fcntl(listenFd, F_SETFL, flags | O_NONBLOCK);
}

std::unique_ptr<TInstancePeer> TInstancePeer::Accept(int listenFd, bool* outOfDescriptors) {
    if (outOfDescriptors != nullptr)
        *outOfDescriptors = false;
    for (;;) {
        // Non-blocking, so a connection that vanished before accept gives EAGAIN rather than
        // stalling the loop; close-on-exec keeps it from programs this one starts.
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (outOfDescriptors != nullptr)
                *outOfDescriptors = errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM;
            return nullptr;
        }
        // Only this user's own starts may drive the window.
        if (TSingleInstance::PeerIsUser(fd))
            return std::unique_ptr<TInstancePeer>(new TInstancePeer(fd));
        ::close(fd);
    }
}

bool TInstancePeer::Receive(std::string& into) {
    if (!open)
        return false;
    char chunk[4096];
    for (size_t taken = 0; taken < kReadPerCall;) {
        const ssize_t n = ::recv(fd, chunk, sizeof(chunk), 0);
        if (n > 0) {
            into.append(chunk, static_cast<size_t>(n));
            taken += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        return false;
    }
    return true;
}

bool TInstancePeer::Send(const void* data, size_t size) {
    const auto* p = static_cast<const char*>(data);
    while (open && size > 0) {
        const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
        if (n > 0) {
            p += n;
            size -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd waiting{fd, POLLOUT, 0};
            // Each wait restarts the one-second poll, so a reader that keeps taking a little never
            // times out; a timeout, error or hang-up returns false.
            if (::poll(&waiting, 1, kSendWaitMs) > 0 && (waiting.revents & POLLOUT) != 0)
                continue;
        }
        return false;
    }
    // False when Close ran first; an empty send on an open connection is true.
    return open;
}

void TInstancePeer::Close() {
    if (!open)
        return;
    open = false;
    ::close(fd);
}
