/*
 * Decides whether this start of the program is the first or a later one, and carries messages
 * between the two. Decide finds a private folder through PrepareFolder and takes an exclusive
 * flock on a lock file beside the socket. It then either connects to a listening copy or removes
 * any stale name and binds its own socket. The lock is held across both steps, so another start
 * cannot connect or bind between the probe and the listen. Messages are length-prefixed text over
 * the stream socket, moved by the looping send and receive helpers.
 */
#include "platform/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// A folder is private when it is ours, no link, and nobody else may enter or write it.
bool IsPrivateFolder(const std::string& path) {
    // lstat, so a symbolic link does not count as a folder; the mode check rejects any group or
    // other permission bit.
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
           (st.st_mode & 077) == 0;
}

bool FillAddress(const std::string& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    // The path must leave room for the terminating zero, which memset already supplies.
    if (path.size() >= sizeof(address.sun_path))
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size());
    return true;
}

bool WriteAll(int fd, const void* data, size_t size) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        // MSG_NOSIGNAL makes a closed peer return an error instead of raising SIGPIPE.
        const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool ReadAll(int fd, void* data, size_t size) {
    auto* p = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = ::recv(fd, p, size, 0);
        if (n < 0 && errno == EINTR)
            continue;
        // 0 means the peer closed before all the bytes came.
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

std::string PrivateRuntimeFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // Only an absolute, private $XDG_RUNTIME_DIR is used.
    if (runtime != nullptr && runtime[0] == '/' && IsPrivateFolder(runtime))
        return runtime;
    const std::string fallback = "/tmp/quillwave-" + std::to_string(::getuid());
    ::mkdir(fallback.c_str(), 0700);
    // The mkdir result is not checked. An existing folder passes if it is private; otherwise the
    // answer is empty.
    return IsPrivateFolder(fallback) ? fallback : std::string();
}

TSingleInstance::TSingleInstance(const std::string& n, const std::string& f) : name(n), folder(f) {}

TSingleInstance::~TSingleInstance() {
    if (clientFd >= 0)
        ::close(clientFd);
    if (listenFd >= 0)
        ::close(listenFd);
    // listening stays true after TakeListeningSocket, so the name is still removed.
    if (listening)
        ::unlink(socketPath.c_str());
}

int TSingleInstance::TakeListeningSocket() {
    const int fd = listenFd;
    // The caller now owns the descriptor; a second call returns -1.
    listenFd = -1;
    return fd;
}

bool TSingleInstance::PrepareFolder() {
    if (folder.empty())
        folder = PrivateRuntimeFolder();
    // A folder given to the constructor is checked as well.
    if (folder.empty() || !IsPrivateFolder(folder)) {
        error = "No private folder for the instance socket could be found.";
        return false;
    }
    socketPath = folder + "/" + name;
    return true;
}

TSingleInstance::TRole TSingleInstance::Decide() {
    if (!PrepareFolder())
        return TRole::kFailed;
    const std::string lockPath = socketPath + ".lock";
    // O_NOFOLLOW refuses a symbolic link in place of the lock file. The lock file itself is left
    // in place afterwards.
    const int lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockFd < 0 || ::flock(lockFd, LOCK_EX) != 0) {
        if (lockFd >= 0)
            ::close(lockFd);
        error = "The instance lock " + lockPath + " cannot be taken.";
        return TRole::kFailed;
    }
    sockaddr_un address{};
    TRole role = TRole::kFailed;
    if (!FillAddress(socketPath, address)) {
        error = "The instance socket path is too long.";
    } else {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // A successful connect means a copy is listening; the descriptor is kept for Forward.
        if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
            clientFd = fd;
            role = TRole::kSecond;
        } else {
            if (fd >= 0)
                ::close(fd);
            // Nobody answers: whatever is left under the name is stale.
            ::unlink(socketPath.c_str());
            listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            // Up to 16 waiting connections are queued; the socket is then limited to its owner.
            if (listenFd >= 0 &&
                ::bind(listenFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
                ::listen(listenFd, 16) == 0) {
                ::chmod(socketPath.c_str(), 0600);
                listening = true;
                role = TRole::kFirst;
            } else {
                if (listenFd >= 0)
                    ::close(listenFd);
                listenFd = -1;
                error = "The instance socket " + socketPath + " cannot be created.";
            }
        }
    }
    ::flock(lockFd, LOCK_UN);
    ::close(lockFd);
    return role;
}

bool TSingleInstance::SendMessage(int fd, const std::string& text) {
    const uint32_t n = static_cast<uint32_t>(text.size());
    const unsigned char length[4] = {static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8),
                                     static_cast<unsigned char>(n >> 16),
                                     static_cast<unsigned char>(n >> 24)};
    return WriteAll(fd, length, 4) && WriteAll(fd, text.data(), text.size());
}

bool TSingleInstance::ReceiveMessage(int fd, std::string& text) {
    unsigned char length[4];
    if (!ReadAll(fd, length, 4))
        return false;
    // Little-endian, matching SendMessage. The top byte is cast so that the shift does not land in
    // the sign bit of int.
    const uint32_t n = length[0] | length[1] << 8 | length[2] << 16 | static_cast<uint32_t>(length[3]) << 24;
    if (n > (1u << 20))
        return false;  // no command line is that long
    text.assign(n, '\0');
    // An empty message needs no read.
    return n == 0 || ReadAll(fd, text.data(), n);
}

bool TSingleInstance::Forward(const std::string& text) {
    if (clientFd < 0 || !SendMessage(clientFd, text))
        return false;
    // The answer comes once the running copy has carried the command line out.
    char answer = 0;
    // Fails when the running copy closes without answering.
    return ReadAll(clientFd, &answer, 1);
}
