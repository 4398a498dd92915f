/*
 * Picks a private folder for a per-user Unix socket and uses it to let one running copy serve
 * later starts. The folder is XDG_RUNTIME_DIR when that is private and short enough, and otherwise
 * a folder of this user under /tmp. Decide, under a lock file beside the socket, either connects
 * to this user's socket and becomes second, or clears the name and binds a listening socket and
 * becomes first. A second start sends framed text with Forward and reads one-byte notes until a
 * final byte, or uses Ask to get a framed reply.
 */
#include "os/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/little_endian.h"
#include "core/text_util.h"
#include "os/atomic_file.h"
#include "os/user_folders.h"

namespace {

// A folder is private when it is ours, no link, and nobody else may enter or write it.
bool IsPrivateFolder(const std::string& path) {
    // lstat rather than stat, so a symbolic link to a private folder fails; 077 covers every group
    // and other permission bit.
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 077) == 0;
}

bool FillAddress(const std::string& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    // The path needs room for the terminating zero that the memset left: with Linux's 108-byte
    // sun_path, at most 107 characters fit.
    if (path.size() >= sizeof(address.sun_path))
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size());
    return true;
}

bool WriteAll(int fd, const void* data, size_t size) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        // MSG_NOSIGNAL turns a peer that has gone into an EPIPE failure instead of SIGPIPE; a send
        // of 0 bytes also counts as failure.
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

void EncodeLength(uint32_t n, unsigned char* out) {
    PutLe32(out, n);
}

class TDeadline {
  public:
    explicit TDeadline(int ms) : at(std::chrono::steady_clock::now() + std::chrono::milliseconds(ms)) {}
    bool Passed() const { return std::chrono::steady_clock::now() >= at; }
    // Clamped to 0 because poll treats a negative timeout as waiting forever; a deadline that has
    // passed becomes a single check.
    int RemainingMs() const {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(at - std::chrono::steady_clock::now());
        return left.count() > 0 ? static_cast<int>(left.count()) : 0;
    }

  private:
    std::chrono::steady_clock::time_point at;
};

// True when fd is ready for events before the deadline.
bool PollFor(int fd, short events, const TDeadline& deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        // Each retry after EINTR waits only for what is left of the deadline.
        const int n = ::poll(&p, 1, deadline.RemainingMs());
        if (n > 0)
            return true;
        if (n == 0 || errno != EINTR)
            return false;
    }
}

// After kFailed: the sentence that says why, framed as a command line is.
void ReceiveFailure(int fd, std::string received, const TDeadline& deadline, std::string* failure) {
    // The sentence follows at once; a copy that ends before it is complete still said it failed.
    while (true) {
        // received starts with the bytes after the kFailed byte; for example, 05 00 00 00 and then
        // five characters make a complete five-byte sentence.
        if (received.size() >= 4) {
            const auto* b = reinterpret_cast<const unsigned char*>(received.data());
            const uint32_t length = GetLe32(b);
            if (length <= TSingleInstance::kMaxMessage &&
                received.size() >= 4 + static_cast<size_t>(length)) {
                if (failure != nullptr)
                    *failure = received.substr(4, length);
                return;
            }
            // A length above kMaxMessage is not a frame, so the failure stands without a sentence.
            if (length > TSingleInstance::kMaxMessage)
                return;
        }
        if (!PollFor(fd, POLLIN, deadline))
            return;
        char more[512];
        const ssize_t n = ::recv(fd, more, sizeof(more), 0);
        // EAGAIN means poll reported readable but nothing came; the loop polls again.
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
            return;
        if (n > 0)
            received.append(more, static_cast<size_t>(n));
    }
}

// The lock that makes the decision of two starts at once one after the other; -1 when it
// cannot be had within waitMs.
int LockWithin(const std::string& path, int waitMs) {
    // O_NOFOLLOW refuses a link placed under the lock's name.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return -1;
    const TDeadline deadline(waitMs);
    // Retries the non-blocking lock every 5 ms until waitMs runs out; any error other than
    // contention or interruption gives up at once.
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if ((errno != EWOULDBLOCK && errno != EINTR) || deadline.Passed()) {
            ::close(fd);
            return -1;
        }
        ::usleep(5000);
    }
    return fd;
}

bool ReadAll(int fd, void* data, size_t size) {
    auto* p = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = ::recv(fd, p, size, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

namespace {

// A folder made by mkdtemp below base when every fixed name is taken, the same for every start
// of this user: its name is kept in rememberIn, under a lock so that two starts at once agree.
std::string FallbackFolderBelow(const std::string& base, const std::string& rememberIn) {
    // For euid 1000 and base /tmp, the prefix is /tmp/quillwave-1000-, and mkdtemp replaces the
    // six X characters with random ones.
    const std::string prefix = base + "/quillwave-" + std::to_string(::geteuid()) + "-";
    int lockFd = -1;
    if (!rememberIn.empty() && MakeDirectories(ParentDirectory(rememberIn))) {
        lockFd = LockWithin(rememberIn + ".lock", 10000);
        std::string text;
        if (lockFd >= 0 && ReadWholeFile(rememberIn, text)) {
            std::string kept = TrimText(text);
            // A remembered name is reused only if it still has this user's prefix and is still
            // private; otherwise a new folder is made and recorded.
            if (kept.compare(0, prefix.size(), prefix) == 0 && IsPrivateFolder(kept)) {
                ::close(lockFd);
                return kept;
            }
        }
    }
    std::string folder = prefix + "XXXXXX";
    // mkdtemp creates the folder with mode 0700, so it is private from the start.
    if (::mkdtemp(folder.data()) == nullptr) {
        folder.clear();
    } else if (lockFd >= 0) {
        // Written while the lock is held, so a second start waiting on the lock reads this name
        // instead of making its own folder.
        WriteFileAtomically(rememberIn, folder + "\n");
    }
    if (lockFd >= 0)
        ::close(lockFd);
    return folder;
}

}  // namespace

std::string PrivateFolderBelow(const std::string& base, std::string* note, const std::string& rememberIn) {
    // The first name is, for example, /tmp/quillwave-1000; the later tries add .1 to .9, such as
    // /tmp/quillwave-1000.3.
    const std::string first = base + "/quillwave-" + std::to_string(::geteuid());
    for (int i = 0; i < 10; ++i) {
        std::string path = i == 0 ? first : first + "." + std::to_string(i);
        ::mkdir(path.c_str(), 0700);
        struct stat st {};
        // Skips links, non-folders and folders owned by another user; lstat does not follow a link
        // placed under the name.
        if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
            continue;
        if ((st.st_mode & 077) != 0)
            ::chmod(path.c_str(), 0700);  // ours, but open to others: closed again
        if (!IsPrivateFolder(path))
            continue;
        if (i > 0 && note != nullptr) {
            *note = first;
            *note += " is not a private folder of this user; using ";
            *note += path;
            *note += " instead.";
        }
        return path;
    }
    // Someone has taken all ten names: a folder nobody can take away.
    std::string path = FallbackFolderBelow(base, rememberIn);
    if (!path.empty() && note != nullptr)
        *note = first + " and " + first + ".1 to .9 are taken by someone else; using " + path + " instead.";
    return path;
}

std::string RuntimeFolderRecord() {
    return UserSettingsFolder() + "/runtime-folder";
}

std::string PrivateRuntimeFolder(std::string* note, size_t nameLength) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const bool usable = runtime != nullptr && runtime[0] == '/' && IsPrivateFolder(runtime);
    // The socket's whole path must fit in its address.
    const bool fits = usable && std::strlen(runtime) + 1 + nameLength < sizeof(sockaddr_un{}.sun_path);
    // For example, /run/user/1000 is 14 characters, so names up to 92 characters fit in the
    // 108-byte sun_path, together with the slash and the terminating zero.
    if (fits)
        return runtime;
    // Any folder made by mkdtemp here has its name recorded in the settings folder, so later
    // starts find the same one.
    std::string folder = PrivateFolderBelow("/tmp", note, RuntimeFolderRecord());
    // A runtime folder that was usable but too long replaces any note PrivateFolderBelow wrote
    // with this one.
    if (usable && note != nullptr && !folder.empty()) {
        *note = std::string("The instance socket's path would be too long in ") + runtime + "; using " +
                folder + " instead.";
    }
    return folder;
}

TSingleInstance::TSingleInstance(const std::string& n, const std::string& f) : name(n), folder(f) {}

TSingleInstance::~TSingleInstance() {
    if (clientFd >= 0)
        ::close(clientFd);
    if (listenFd >= 0)
        ::close(listenFd);
    if (!listening)
        return;
    // A later copy may already have taken the name over: only our own socket file goes.
    const int lockFd = LockWithin(socketPath + ".lock", 2000);
    // Checked under the same lock Decide takes, so the check and unlink do not race a new copy
    // that is binding; if the lock is not had within 2 s, the check runs without it.
    struct stat st {};
    if (::lstat(socketPath.c_str(), &st) == 0 && st.st_dev == socketDevice && st.st_ino == socketInode)
        ::unlink(socketPath.c_str());
    if (lockFd >= 0)
        ::close(lockFd);
}

int TSingleInstance::TakeListeningSocket() {
    // The caller now owns the descriptor; the destructor no longer closes it but still removes the
    // socket file.
    const int fd = listenFd;
    listenFd = -1;
    return fd;
}

bool TSingleInstance::PrepareFolder() {
    // An empty folder asks for the private runtime folder with room for this name; a folder that
    // was given must still pass the privacy check.
    if (folder.empty())
        folder = PrivateRuntimeFolder(&note, name.size());
    if (folder.empty() || !IsPrivateFolder(folder)) {
        error = "No private folder for the instance socket could be found.";
        return false;
    }
    socketPath = folder + "/" + name;
    return true;
}

bool TSingleInstance::PeerIsUser(int fd) {
    // SO_PEERCRED gives the credentials of the process at the other end; the size check rejects a
    // short answer.
    ucred peer{};
    socklen_t size = sizeof(peer);
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && size == sizeof(peer) &&
           peer.uid == ::geteuid();
}

int TSingleInstance::ConnectWithin(int waitMs) {
    sockaddr_un address{};
    FillAddress(socketPath, address);
    const TDeadline deadline(waitMs);
    for (;;) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0)
            return kNobody;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0)
            return fd;
        const int err = errno;
        ::close(fd);
        // A full backlog: the running copy is there but slow to take connections.
        if (err != EAGAIN && err != EINTR)
            return kNobody;
        // Retries every 10 ms while the backlog stays full, until waitMs runs out.
        if (deadline.Passed())
            return kNoAnswer;
        ::usleep(10000);
    }
}

TSingleInstance::TRole TSingleInstance::Decide(int waitMs) {
    if (clientFd >= 0)
        ::close(clientFd);
    clientFd = -1;
    if (!PrepareFolder())
        return TRole::kFailed;
    sockaddr_un address{};
    if (!FillAddress(socketPath, address)) {
        error = "The instance socket path is too long.";
        return TRole::kFailed;
    }
    const std::string lockPath = socketPath + ".lock";
    // Everything up to the close below happens under this lock, so when two starts run at once,
    // the later one sees the earlier one's socket.
    const int lockFd = LockWithin(lockPath, waitMs);
    if (lockFd < 0) {
        error = "The instance lock " + lockPath + " cannot be taken.";
        return TRole::kFailed;
    }
    TRole role = TRole::kFailed;
    struct stat st {};
    if (::lstat(socketPath.c_str(), &st) == 0) {
        // Only a socket this user made is spoken to; anything else under the name goes.
        if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid()) {
            ::unlink(socketPath.c_str());
        } else {
            // A socket of this user that refuses connections leaves role at kFailed, so it is
            // removed and a fresh one is bound below.
            const int fd = ConnectWithin(waitMs);
            if (fd >= 0 && PeerIsUser(fd)) {
                clientFd = fd;
                role = TRole::kSecond;
            } else if (fd >= 0) {
                ::close(fd);
                // Connected, but a different user is at the other end: the connection is closed
                // and this copy binds its own socket.
                note = "The instance socket " + socketPath + " was held by another user; it is replaced.";
            } else if (fd == kNoAnswer) {
                // The backlog stayed full until the deadline, so this start is neither first nor
                // second, and nothing is removed.
                role = TRole::kNoAnswer;
                error = "The running copy does not take connections.";
            }
        }
    }
    if (role == TRole::kFailed) {
        // Nobody answers: whatever is left under the name is stale.
        ::unlink(socketPath.c_str());
        listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listenFd >= 0 && ::bind(listenFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
            ::listen(listenFd, SOMAXCONN) == 0 && ::lstat(socketPath.c_str(), &st) == 0) {
            ::chmod(socketPath.c_str(), 0600);
            socketDevice = st.st_dev;
            socketInode = st.st_ino;
            listening = true;
            role = TRole::kFirst;
        } else {
            if (listenFd >= 0)
                ::close(listenFd);
            listenFd = -1;
            error = "The instance socket " + socketPath + " cannot be created.";
        }
    }
    ::close(lockFd);
    return role;
}

bool TSingleInstance::SendMessage(int fd, const std::string& text) {
    unsigned char header[4];
    // The length is 4 bytes, little-endian; for example, "ab" goes as 02 00 00 00 61 62.
    EncodeLength(static_cast<uint32_t>(text.size()), header);
    return WriteAll(fd, header, 4) && WriteAll(fd, text.data(), text.size());
}

bool TSingleInstance::ReceiveMessage(int fd, std::string& text) {
    unsigned char length[4];
    if (!ReadAll(fd, length, 4))
        return false;
    const uint32_t n = GetLe32(length);
    // Checked before the buffer is sized, so a bad header cannot make it allocate up to 4 GiB.
    if (n > kMaxMessage)
        return false;  // no command line is that long
    text.assign(n, '\0');
    return n == 0 || ReadAll(fd, text.data(), n);
}

TSingleInstance::TForwardResult TSingleInstance::Forward(const std::string& text, int waitMs,
                                                         std::string* failure) {
    if (clientFd < 0)
        return TForwardResult::kTimeout;
    unsigned char header[4];
    EncodeLength(static_cast<uint32_t>(text.size()), header);
    std::string message(reinterpret_cast<const char*>(header), 4);
    message += text;
    TDeadline deadline(waitMs);
    size_t sent = 0;
    while (sent < message.size()) {
        const ssize_t n = ::send(clientFd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (!PollFor(clientFd, POLLOUT, deadline))
                return TForwardResult::kTimeout;
        } else {
            return TForwardResult::kClosed;
        }
    }
    // The answer comes once the running copy has carried the command line out; until then it
    // says now and then that it is busy with it, or that a box nobody answers holds it up.
    bool heldByABox = false;
    for (;;) {
        if (!PollFor(clientFd, POLLIN, deadline))
            return heldByABox ? TForwardResult::kWaitingForAnswer : TForwardResult::kTimeout;
        char answer[64];
        const ssize_t n = ::recv(clientFd, answer, sizeof(answer), 0);
        if (n == 0)
            return TForwardResult::kClosed;
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR)
                continue;
            return TForwardResult::kClosed;
        }
        // Each byte is either a note or a final answer; for example, busy, busy and then any byte
        // that is not a note returns kDone.
        bool busy = false;
        for (ssize_t i = 0; i < n; ++i) {
            // The bytes after kFailed in this read are the start of the framed sentence.
            if (answer[i] == kFailed) {
                ReceiveFailure(clientFd, std::string(answer + i + 1, static_cast<size_t>(n - i - 1)),
                               deadline, failure);
                return TForwardResult::kFailed;
            }
            if (!IsNote(answer[i]))
                return TForwardResult::kDone;
            busy = busy || answer[i] == kBusy;
            // Set by every note byte, so it tells only whether the last note was
            // kWaitingForAnswer.
            heldByABox = answer[i] == kWaitingForAnswer;
        }
        // A busy note restarts the full waitMs, so a long command does not time out while the
        // running copy reports progress; a note that a box holds it up does not restart it.
        if (busy && !heldByABox)
            deadline = TDeadline(waitMs);
    }
}

TSingleInstance::TAskResult TSingleInstance::Ask(const std::string& text, std::string& answer, int waitMs) {
    answer.clear();
    if (!PrepareFolder())
        return TAskResult::kNobody;
    struct stat st {};
    // Ask never creates a socket: if no socket of this user is under the name, no copy is running.
    if (::lstat(socketPath.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid())
        return TAskResult::kNobody;
    const int fd = ConnectWithin(waitMs);
    if (fd == kNoAnswer)
        return TAskResult::kNoAnswer;
    if (fd < 0)
        return TAskResult::kNobody;
    if (!PeerIsUser(fd)) {
        ::close(fd);
        return TAskResult::kNobody;
    }
    unsigned char header[4];
    EncodeLength(static_cast<uint32_t>(text.size()), header);
    std::string message(reinterpret_cast<const char*>(header), 4);
    message += text;
    const TDeadline deadline(waitMs);
    TAskResult result = TAskResult::kNoAnswer;
    size_t sent = 0;
    std::string reply;
    for (;;) {
        // Sending and reading share one loop and one deadline; reading begins only once the whole
        // request is sent.
        if (sent < message.size()) {
            const ssize_t n = ::send(fd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
            if (n > 0) {
                sent += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                if (!PollFor(fd, POLLOUT, deadline))
                    break;
                continue;
            }
            result = TAskResult::kNobody;  // it went away
            break;
        }
        // The reply: a 4-byte little-endian length, then the text.
        if (reply.size() >= 4) {
            const auto* b = reinterpret_cast<const unsigned char*>(reply.data());
            const uint32_t length = GetLe32(b);
            // An oversized length ends the exchange as unanswered instead of waiting for that many
            // bytes.
            if (length > kMaxMessage) {
                result = TAskResult::kNoAnswer;
                break;
            }
            if (reply.size() >= 4 + static_cast<size_t>(length)) {
                answer = reply.substr(4, length);
                result = TAskResult::kAnswered;
                break;
            }
        }
        if (!PollFor(fd, POLLIN, deadline))
            break;
        char buffer[4096];
        const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
        if (n > 0) {
            reply.append(buffer, static_cast<size_t>(n));
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            // Closed unanswered: a copy that is ending.
            result = TAskResult::kNobody;
            break;
        }
    }
    ::close(fd);
    return result;
}
