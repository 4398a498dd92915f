// The single-instance layer: starts at the same moment, answers and silence, strangers' sockets
// and folders, and requests to end.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "os/signal_watch.h"
#include "os/single_instance.h"
#include "test_support.h"

namespace {

// Checks the layer that lets one copy of a program run and hands later copies' command lines to
// it. A TSingleInstance is built on a name and a folder, and Decide makes it kFirst or kSecond.
// The first takes the listening socket, accepts each connection, checks the peer with PeerIsUser,
// reads one text with ReceiveMessage and answers in status bytes such as kBusy and kDone, while a
// second calls Forward and gets a TForwardResult. Other cases put foreign entries at the socket's
// name, fill the folder names PrivateFolderBelow would use, or make the socket path too long, and
// the last one checks TSignalWatch.
const char kName[] = "instance";
using TRole = TSingleInstance::TRole;
using TResult = TSingleInstance::TForwardResult;

// A folder the layer accepts: this user's, closed to everyone else.
std::string PrivateFolder(const TempDir& dir) {
    std::string path = dir.File("run");
    // create_directory's mode passes through the umask, so chmod sets 0700 explicitly afterwards.
    std::filesystem::create_directory(path);
    ::chmod(path.c_str(), 0700);
    return path;
}

// Waits up to ms milliseconds for a connection and accepts it; returns -1 when none is pending by
// then or poll fails, and with ms 0 it only looks.
int AcceptWithin(int listenFd, int ms) {
    pollfd p{listenFd, POLLIN, 0};
    return ::poll(&p, 1, ms) == 1 ? ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC) : -1;
}

// MSG_NOSIGNAL makes a send to a closed peer fail instead of raising SIGPIPE, which would end the
// whole test process; the ASSERT returns only from this helper.
void SendByte(int fd, char c) {
    ASSERT_EQ(::send(fd, &c, 1, MSG_NOSIGNAL), 1);
}

// Binds a stream socket at path but does not listen, so callers decide whether and in which
// process to call listen. The zeroed address keeps sun_path terminated, since strncpy copies at
// most one byte less than its size. The descriptor comes back even when bind failed.
int ListenAt(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0) << path;
    return fd;
}

}  // namespace

// Sixteen threads start together in each of four rounds, so their Decide calls overlap; exactly
// one must become first and every other must have its own command line taken once.
TEST(SingleInstance, OfManyStartsAtOnceOneRunsAndTakesEveryOtherCommandLineOnce) {
    TempDir dir;
    const std::string folder = PrivateFolder(dir);
    constexpr int kStarts = 16;
    for (int round = 0; round < 4; ++round) {
        std::atomic<bool> go{false};
        std::atomic<int> firsts{0};
        std::atomic<int> done{0};
        std::mutex lock;
        std::multiset<std::string> received;
        std::vector<std::thread> starts;
        starts.reserve(kStarts);
        for (int i = 0; i < kStarts; ++i) {
            // i is copied so each second sends a distinct text, start 0 to start 15, and a
            // duplicate in received can be told apart.
            starts.emplace_back([&, i] {
                while (!go)
                    std::this_thread::yield();
                TSingleInstance instance(kName, folder);
                const TRole role = instance.Decide();
                if (role == TRole::kFirst) {
                    ++firsts;
                    const int listenFd = instance.TakeListeningSocket();
                    // The first serves exactly kStarts - 1 connections, one per other thread; the
                    // 20 s limit turns a lost forward into a failure instead of a hang.
                    for (int served = 0; served < kStarts - 1; ++served) {
                        const int fd = AcceptWithin(listenFd, 20000);
                        ASSERT_GE(fd, 0);
                        EXPECT_TRUE(TSingleInstance::PeerIsUser(fd));
                        std::string text;
                        EXPECT_TRUE(TSingleInstance::ReceiveMessage(fd, text));
                        {
                            std::lock_guard<std::mutex> guard(lock);
                            received.insert(text);
                        }
                        // A busy note before kDone checks that a second keeps waiting through it
                        // and still reports kDone.
                        SendByte(fd, TSingleInstance::kBusy);
                        SendByte(fd, TSingleInstance::kDone);
                        ::close(fd);
                    }
                    ::close(listenFd);
                } else {
                    ASSERT_EQ(role, TRole::kSecond);
                    // Only a kDone result counts; any other forward result leaves done short of
                    // 15.
                    if (instance.Forward("start " + std::to_string(i)) == TResult::kDone)
                        ++done;
                }
            });
        }
        go = true;
        for (auto& t : starts)
            t.join();
        EXPECT_EQ(firsts.load(), 1) << "round " << round;
        EXPECT_EQ(done.load(), kStarts - 1);
        EXPECT_EQ(received.size(), static_cast<size_t>(kStarts - 1));
        // A set of the texts as large as the multiset means no command line arrived twice; with
        // the size check above, each arrived exactly once.
        EXPECT_EQ(std::set<std::string>(received.begin(), received.end()).size(), received.size());
    }
}

// A running copy reads the later start's -stop and then answers in one of four ways; Forward gets
// a 300 ms wait and its result must match each behaviour.
TEST(SingleInstance, ALaterStartWaitsWhileTheRunningCopyIsBusyAndNoLongerWhenItIsSilent) {
    enum class TBehaviour { kBusyThenDone, kSilent, kHangUp, kHeldByABox };
    const struct {
        TBehaviour behaviour;
        TResult expected;
    } cases[] = {
        {TBehaviour::kBusyThenDone, TResult::kDone},
        {TBehaviour::kSilent, TResult::kTimeout},
        {TBehaviour::kHangUp, TResult::kClosed},
        // Notes that a box nobody answers holds it up do not extend the wait.
        {TBehaviour::kHeldByABox, TResult::kWaitingForAnswer},
    };
    // Each case has its own folder and its own first, so one case's socket cannot answer
    // another's.
    for (const auto& c : cases) {
        TempDir dir;
        const std::string folder = PrivateFolder(dir);
        TSingleInstance running(kName, folder);
        ASSERT_EQ(running.Decide(), TRole::kFirst);
        const int listenFd = running.TakeListeningSocket();
        std::thread copy([&] {
            const int fd = AcceptWithin(listenFd, 5000);
            ASSERT_GE(fd, 0);
            std::string text;
            EXPECT_TRUE(TSingleInstance::ReceiveMessage(fd, text));
            EXPECT_EQ(text, "-stop");
            // For kHangUp no branch runs, so the descriptor is closed right after the message and
            // Forward must report kClosed.
            if (c.behaviour == TBehaviour::kBusyThenDone) {
                // Busy for twice the later start's wait, in notes closer than the wait.
                for (int i = 0; i < 6; ++i) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    SendByte(fd, TSingleInstance::kBusy);
                }
                // Only this final byte should end the wait, with kDone.
                SendByte(fd, TSingleInstance::kDone);
            } else if (c.behaviour == TBehaviour::kSilent) {
                // 700 ms of silence outlasts the 300 ms wait, so Forward must give up with
                // kTimeout first.
                std::this_thread::sleep_for(std::chrono::milliseconds(700));
            } else if (c.behaviour == TBehaviour::kHeldByABox) {
                // One busy note, then only waiting-for-answer notes; the expected result is
                // kWaitingForAnswer, neither kDone nor kTimeout.
                SendByte(fd, TSingleInstance::kBusy);
                // For twice the later start's wait, in notes closer than the wait.
                for (int i = 0; i < 6; ++i) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    ::send(fd, &TSingleInstance::kWaitingForAnswer, 1, MSG_NOSIGNAL);
                }
            }
            ::close(fd);
        });
        TSingleInstance later(kName, folder);
        ASSERT_EQ(later.Decide(), TRole::kSecond);
        // The 300 is the later start's wait in milliseconds; listenFd is closed only after the
        // copy thread is joined, so accept never races the close.
        EXPECT_EQ(later.Forward("-stop", 300), c.expected) << static_cast<int>(c.behaviour);
        copy.join();
        ::close(listenFd);
    }
}

// At the socket's name sits first a symlink to a listening socket elsewhere, then a plain file; in
// both cases Decide must take the first role, put a real socket there and never connect through
// the link.
TEST(SingleInstance, WhatIsNoSocketOfThisUserUnderTheNameIsNeverSpokenTo) {
    TempDir dir;
    const std::string folder = PrivateFolder(dir);
    const std::string name = folder + "/" + kName;
    // A link to a socket somewhere else, and a plain file.
    const int elsewhere = ListenAt(dir.File("elsewhere"));
    // Listening makes a connect through the symlink succeed, so such a connection would show in
    // the accept check below.
    ASSERT_EQ(::listen(elsewhere, 4), 0);
    for (const bool link : {true, false}) {
        if (link) {
            ASSERT_EQ(::symlink(dir.File("elsewhere").c_str(), name.c_str()), 0);
        } else {
            WriteText(name, "not a socket");
        }
        TSingleInstance instance(kName, folder);
        EXPECT_EQ(instance.Decide(), TRole::kFirst);
        // lstat looks at the entry itself, so a symlink left in place would not pass S_ISSOCK.
        struct stat st {};
        ASSERT_EQ(::lstat(name.c_str(), &st), 0);
        EXPECT_TRUE(S_ISSOCK(st.st_mode));
        // A negative result from the zero wait means no connection ever reached the socket
        // elsewhere.
        EXPECT_LT(AcceptWithin(elsewhere, 0), 0);
    }
    ::close(elsewhere);
}

// The socket file belongs to this user but a process running under another user listens on it;
// Decide must still come out first and say so in Note.
TEST(SingleInstance, ASocketHeldByAnotherUserIsReplaced) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "a second user can be played only by root";
    TempDir dir;
    const std::string folder = PrivateFolder(dir);
    // Made in the folder by this user, but listened on by a process of another one.
    const int fd = ListenAt(folder + "/" + kName);
    // The child inherits the bound descriptor, drops real, effective and saved user ids together,
    // listens and waits for SIGKILL; _exit leaves without running exit handlers or flushing
    // buffered output copied from the parent.
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setresuid(65534, 65534, 65534) != 0 || ::listen(fd, 4) != 0)
            ::_exit(1);
        ::pause();
        ::_exit(0);
    }
    ::close(fd);
    // Until the stranger listens, the name is stale; then it is the stranger's.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // The 200 ms sleep gives the child time to listen before Decide looks; the parent closed its
    // copy, so only the child holds the socket.
    TSingleInstance instance(kName, folder);
    EXPECT_EQ(instance.Decide(), TRole::kFirst);
    EXPECT_NE(instance.Note().find("another user"), std::string::npos) << instance.Note();
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

// The usual name, prefix plus effective user id, is taken in three ways: a plain file or another
// user's folder must make PrivateFolderBelow use the name with .1 added, while this user's folder
// left open to all is closed to 0700 and used as it is.
TEST(SingleInstance, AFolderNameTakenBySomeoneElseGivesWayToAFreshPrivateFolder) {
    const std::string uid = std::to_string(::geteuid());
    enum class TTaken { kFile, kOpenFolder, kStrangersFolder };
    for (const TTaken taken : {TTaken::kFile, TTaken::kOpenFolder, TTaken::kStrangersFolder}) {
        if (taken == TTaken::kStrangersFolder && ::geteuid() != 0)
            continue;  // only root can make a folder that belongs to someone else
        TempDir base;
        const std::string usual = base.File("quillwave-" + uid);
        std::string expected = usual + ".1";
        if (taken == TTaken::kFile) {
            WriteText(usual, "x");
        } else {
            std::filesystem::create_directory(usual);
            ::chmod(usual.c_str(), 0777);
            if (taken == TTaken::kStrangersFolder)
                ASSERT_EQ(::chown(usual.c_str(), 65534, 65534), 0);
            else
                expected = usual;  // this user's own: closed again and used
        }
        std::string note;
        EXPECT_EQ(PrivateFolderBelow(base.Path(), &note), expected);
        // The note is empty exactly when the usual folder is used, and explains any other choice.
        EXPECT_EQ(note.empty(), expected == usual) << note;
        struct stat st {};
        ASSERT_EQ(::lstat(expected.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        // The next start finds the same folder.
        EXPECT_EQ(PrivateFolderBelow(base.Path()), expected);
    }
}

// When someone has taken all ten fixed names, the window still starts: in a folder of its own
// made by mkdtemp, which later starts find again through the name kept for them.
TEST(SingleInstance, AllTenNamesTakenGiveWayToAFolderOfItsOwnThatLaterStartsFind) {
    // The usual name and .1 through .9 are all plain files, so no fixed name is left; the folder
    // made instead is kept in the record file under a separate config directory.
    const std::string uid = std::to_string(::geteuid());
    TempDir base;
    TempDir config;
    const std::string record = config.File("quillwave/runtime-folder");
    WriteText(base.File("quillwave-" + uid), "x");
    for (int i = 1; i <= 9; ++i)
        WriteText(base.File("quillwave-" + uid + "." + std::to_string(i)), "x");
    std::string note;
    const std::string folder = PrivateFolderBelow(base.Path(), &note, record);
    // rfind from position 0 tests that the folder starts with the usual name and a dash, the
    // mkdtemp template's prefix.
    ASSERT_EQ(folder.rfind(base.File("quillwave-" + uid + "-"), 0), 0u) << folder;
    EXPECT_NE(note.find("using " + folder), std::string::npos) << note;
    struct stat st {};
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode) && (st.st_mode & 0777) == 0700);
    // A second call with the same record returns the folder the first made instead of making
    // another.
    EXPECT_EQ(PrivateFolderBelow(base.Path(), nullptr, record), folder);
    // Gone (a cleaned /tmp): another is made and kept.
    std::filesystem::remove(folder);
    // The next call must make a different folder, and the call after it must find that one again
    // through the record.
    const std::string again = PrivateFolderBelow(base.Path(), nullptr, record);
    EXPECT_NE(again, folder);
    EXPECT_EQ(PrivateFolderBelow(base.Path(), nullptr, record), again);
}

// A runtime folder so deep that the socket's path does not fit its address: the window starts
// in a folder where it fits, and a later start finds it there.
TEST(SingleInstance, ARuntimeFolderTooDeepForTheSocketGivesWay) {
    // Appending 15-character parts until the path holds at least 120 characters leaves it longer
    // than the 108-byte sun_path of a Linux socket address, so folder plus name cannot be bound
    // there.
    TempDir dir;
    std::string deep = dir.Path();
    while (deep.size() < 120)
        deep += "/runtime-folder";
    std::filesystem::create_directories(deep);
    ::chmod(deep.c_str(), 0700);
    // The one-argument TSingleInstance below is expected to take its folder from XDG_RUNTIME_DIR;
    // XDG_CONFIG_HOME is pointed into the temporary directory as well.
    setenv("XDG_RUNTIME_DIR", deep.c_str(), 1);
    setenv("XDG_CONFIG_HOME", dir.Path().c_str(), 1);
    TSingleInstance first(kName);
    // Error and Note are streamed so a failure shows why; Note must report the path as too long.
    EXPECT_EQ(first.Decide(), TRole::kFirst) << first.Error();
    EXPECT_NE(first.Note().find("too long"), std::string::npos) << first.Note();
    TSingleInstance later(kName);
    // The later start must reach the first wherever the first fell back to.
    EXPECT_EQ(later.Decide(), TRole::kSecond) << later.Error();
    // setenv changes the whole process's environment, so both are removed for later tests; only
    // EXPECTs come before, so these lines always run.
    unsetenv("XDG_RUNTIME_DIR");
    unsetenv("XDG_CONFIG_HOME");
}

// With nothing pending, Take returns 0 at once and Wait returns 0 once its 10 ms are up.
TEST(SignalWatch, RequestsToEndArriveAsBytesInTheirOrder) {
    TSignalWatch watch;
    ASSERT_TRUE(watch.Installed());
    EXPECT_EQ(watch.Take(), 0);
    EXPECT_EQ(watch.Wait(10), 0);
    ::raise(SIGTERM);
    // raise delivers the signal to this thread before it returns, so SIGTERM is already pending
    // when Wait starts.
    EXPECT_EQ(watch.Wait(1000), SIGTERM);
    ::raise(SIGHUP);
    ::raise(SIGINT);
    EXPECT_EQ(watch.Take(), SIGHUP);
    EXPECT_EQ(watch.Take(), 0);
}
