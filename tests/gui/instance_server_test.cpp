// Later starts handing their command lines to the running copy: each carried out once, in the
// order they arrived, never inside another one, a message box or the start-up.
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/forms/main_form.h"
#include "app/instance_server.h"
#include "capture/simulated_input.h"
#include "encoders/converters.h"
#include "os/single_instance.h"
#include "settings/registry_hive.h"
#include "settings/registry_perm.h"

namespace {

const char kName[] = "instance-test";

using TResult = TSingleInstance::TForwardResult;

// A later start on a thread of its own, as a separate process would be.
class TLaterStart {
  public:
    TLaterStart(const std::string& folder, std::string text, int waitMs = TSingleInstance::kAnswerWaitMs)
        : thread([this, folder, text = std::move(text), waitMs] {
              TSingleInstance instance(kName, folder);
              if (instance.Decide() == TSingleInstance::TRole::kSecond)
                  result = instance.Forward(text, waitMs);
              finished = true;
          }) {}
    ~TLaterStart() { thread.join(); }
    bool Finished() const { return finished; }
    TResult Result() const { return result; }

  private:
    std::atomic<bool> finished{false};
    std::atomic<TResult> result{TResult::kTimeout};
    std::thread thread;
};

// Connects fd, a socket made beforehand, to the running copy.
bool ConnectSocket(int fd, const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    return ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
}

// A connection to the running copy, or -1.
int ConnectTo(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && !ConnectSocket(fd, path)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Connects and sends without waiting for the answer: the order of sending is the order of arrival.
int SendOnly(const std::string& path, const std::string& text) {
    const int fd = ConnectTo(path);
    if (fd >= 0 && !TSingleInstance::SendMessage(fd, text)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// bytes go as they are, not framed as a message: what a broken start might send.
int SendBytes(const std::string& path, const std::string& bytes) {
    const int fd = ConnectTo(path);
    if (fd >= 0 &&
        ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A start that connects and sends only part of its message's length, or nothing.
int IdleConnection(const std::string& path, int i) {
    return i % 2 == 0 ? ConnectTo(path) : SendBytes(path, std::string("\x10\0", 2));
}

// True once the running copy has closed the connection.
bool ClosedByPeer(int fd) {
    char c = 0;
    return ::recv(fd, &c, 1, MSG_DONTWAIT) == 0;
}

size_t OpenDescriptors() {
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

// The answer after any notes: the done byte, or 0 when the connection ended without one.
char FinalAnswer(int fd) {
    char c = 0;
    while (::recv(fd, &c, 1, 0) == 1) {
        if (!TSingleInstance::IsNote(c))
            break;
        c = 0;
    }
    ::close(fd);
    return c;
}

}  // namespace

class InstanceServerTest : public QObject {
    Q_OBJECT

  private:
    QTemporaryDir dir;
    std::unique_ptr<TSingleInstance> first;
    std::unique_ptr<TInstanceServer> server;
    std::vector<std::string> carriedOut;
    int depth = 0;
    bool nested = false;

    std::string Folder() const { return dir.path().toStdString(); }

    // The running copy; handle does the work of one command line.
    void Listen(const std::function<void(const std::string&)>& handle) {
        first = std::make_unique<TSingleInstance>(kName, Folder());
        QVERIFY(first->Decide() == TSingleInstance::TRole::kFirst);
        server = std::make_unique<TInstanceServer>(first->TakeListeningSocket(),
                                                   [this, handle](const std::string& t) {
                                                       nested = nested || depth > 0;
                                                       ++depth;
                                                       carriedOut.push_back(t);
                                                       handle(t);
                                                       --depth;
                                                   });
        server->SetReady(true);
    }

    // Answers the box that is up after ms milliseconds with its default button.
    static void ShowBoxFor(int ms) {
        QMessageBox box(QMessageBox::Information, "Information", "Busy", QMessageBox::Ok);
        QTimer::singleShot(ms, &box, [&box] { box.accept(); });
        box.exec();
    }

    static void SpinFor(int ms) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }

  private slots:
    void init() {
        QVERIFY(dir.isValid());
        QFile::setPermissions(dir.path(),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        carriedOut.clear();
        depth = 0;
        nested = false;
    }

    void cleanup() {
        server.reset();
        first.reset();
    }

    void manyStartsAtOnceAreEachCarriedOutOnceAndNeverInsideAnother() {
        // Some command lines open a box or wait in the event loop, as a start or a stop does.
        Listen([](const std::string& t) {
            if (t.rfind("box", 0) == 0)
                ShowBoxFor(30);
            if (t.rfind("spin", 0) == 0)
                SpinFor(30);
        });
        const char* kinds[] = {"box", "spin", "plain"};
        std::vector<std::unique_ptr<TLaterStart>> starts;
        starts.reserve(30);
        for (int i = 0; i < 30; ++i)
            starts.push_back(
                std::make_unique<TLaterStart>(Folder(), std::string(kinds[i % 3]) + " " + std::to_string(i)));
        QTRY_VERIFY_WITH_TIMEOUT(
            std::all_of(starts.begin(), starts.end(), [](auto& s) { return s->Finished(); }), 60000);
        for (auto& s : starts)
            QVERIFY(s->Result() == TResult::kDone);
        QVERIFY(!nested);
        std::vector<std::string> sorted = carriedOut;
        std::sort(sorted.begin(), sorted.end());
        QCOMPARE(static_cast<int>(std::unique(sorted.begin(), sorted.end()) - sorted.begin()), 30);
        QCOMPARE(static_cast<int>(carriedOut.size()), 30);
    }

    void startsInQuickSuccessionAreCarriedOutInTheirOrder() {
        Listen([](const std::string& t) {
            if (t.rfind("box", 0) == 0)
                ShowBoxFor(20);
            SpinFor(5);
        });
        std::vector<int> fds;
        std::vector<std::string> sent;
        for (int i = 0; i < 40; ++i) {
            sent.push_back((i % 4 == 0 ? "box " : "line ") + std::to_string(i));
            fds.push_back(SendOnly(first->SocketPath(), sent.back()));
            QVERIFY(fds.back() >= 0);
            if (i % 10 == 9)
                QCoreApplication::processEvents();  // some arrive while others are carried out
        }
        QTRY_COMPARE_WITH_TIMEOUT(carriedOut.size(), sent.size(), 30000);
        QVERIFY(carriedOut == sent);
        for (const int fd : fds)
            QCOMPARE(FinalAnswer(fd), TSingleInstance::kDone);
        QVERIFY(!nested);
    }

    void nothingIsCarriedOutBeforeTheWindowIsReady() {
        Listen([](const std::string&) {});
        server->SetReady(false);
        TLaterStart start(Folder(), "-record");
        QTest::qWait(300);
        QVERIFY(carriedOut.empty());
        QCOMPARE(server->Waiting(), 1);
        server->SetReady(true);
        QTRY_VERIFY(start.Finished());
        QVERIFY(start.Result() == TResult::kDone);
        QCOMPARE(carriedOut, std::vector<std::string>{"-record"});
    }

    void aQuitAnswersTheBoxInTheWayWithItsDefaultAndComesLast() {
        QMessageBox::StandardButton answer = QMessageBox::NoButton;
        Listen([&answer](const std::string& t) {
            if (t == "-record") {
                answer = QMessageBox::question(nullptr, "Confirmation", "Overwrite?",
                                               QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
            }
        });
        // Both wait until the box of the first one is up.
        server->SetReady(false);
        TLaterStart record(Folder(), "-record");
        QTRY_COMPARE(server->Waiting(), 1);
        TLaterStart quit(Folder(), "-quit");
        QTRY_COMPARE(server->Waiting(), 2);
        server->SetReady(true);
        QTRY_VERIFY_WITH_TIMEOUT(record.Finished() && quit.Finished(), 10000);
        QCOMPARE(answer, QMessageBox::No);
        QCOMPARE(carriedOut, (std::vector<std::string>{"-record", "-quit"}));
        QVERIFY(record.Result() == TResult::kDone && quit.Result() == TResult::kDone);
    }

    // A box stays open that a later start did not cause (here opened by an earlier command
    // line): the later start is told so and gives up within its wait, rather than wait for
    // ever, and what it withdrew is not carried out once the box has been answered.
    void aLaterStartHeldUpByABoxGivesUpAndIsNotCarriedOut() {
        Listen([](const std::string& t) {
            if (t == "box")
                ShowBoxFor(3000);
        });
        std::unique_ptr<TLaterStart> box;
        std::unique_ptr<TLaterStart> stop;
        QTimer::singleShot(0, server.get(), [&] { box = std::make_unique<TLaterStart>(Folder(), "box"); });
        QTimer::singleShot(500, server.get(), [&] {
            QVERIFY(QApplication::activeModalWidget() != nullptr);
            stop = std::make_unique<TLaterStart>(Folder(), "-nofocus -stop", 1000);
        });
        QTRY_VERIFY_WITH_TIMEOUT(box && stop && box->Finished() && stop->Finished(), 20000);
        QVERIFY(stop->Result() == TResult::kWaitingForAnswer);
        QVERIFY(box->Result() == TResult::kDone);
        QTest::qWait(100);
        QCOMPARE(server->Waiting(), 0);
        QCOMPARE(carriedOut, std::vector<std::string>{"box"});
    }

    void aRequestToEndWaitsForWhatCameBeforeIt() {
        bool ended = false;
        Listen([](const std::string& t) {
            if (t == "box")
                QMessageBox::information(nullptr, "Information", "Busy");
        });
        server->SetReady(false);
        TLaterStart box(Folder(), "box");
        QTRY_COMPARE(server->Waiting(), 1);
        server->SetReady(true);
        server->RequestQuit([this, &ended] {
            QCOMPARE(carriedOut, std::vector<std::string>{"box"});
            ended = true;
        });
        QTRY_VERIFY(ended);
        QTRY_VERIFY(box.Finished());
    }

    void whatWaitsAtTheEndIsRefusedSoItCanBeTriedAgain() {
        Listen([](const std::string&) {});
        server->SetReady(false);
        TLaterStart start(Folder(), "-stop");
        QTRY_COMPARE(server->Waiting(), 1);
        server->Shutdown();
        QTRY_VERIFY(start.Finished());
        QVERIFY(start.Result() == TResult::kClosed);
        QVERIFY(carriedOut.empty());
    }

    // A start that sends a length past the limit, or only part of its message before going,
    // is dropped unanswered; the next start is carried out as usual.
    void brokenMessagesAreDroppedAndTheNextStartIsCarriedOut() {
        Listen([](const std::string&) {});
        const std::string path = first->SocketPath();
        const uint32_t tooLong = TSingleInstance::kMaxMessage + 1;
        const std::string oversized = {static_cast<char>(tooLong & 0xFF),
                                       static_cast<char>((tooLong >> 8) & 0xFF),
                                       static_cast<char>((tooLong >> 16) & 0xFF),
                                       static_cast<char>((tooLong >> 24) & 0xFF),
                                       '-',
                                       's'};
        const int big = SendBytes(path, oversized);
        QVERIFY(big >= 0);
        // Closed without an answer: the end of the stream, not a note or the done byte.
        char c = 'x';
        QTRY_VERIFY(::recv(big, &c, 1, MSG_DONTWAIT) == 0);
        ::close(big);
        const int cut = SendBytes(path, std::string("\x10\0\0\0-st", 6));
        QVERIFY(cut >= 0);
        QTest::qWait(50);
        ::close(cut);
        TLaterStart start(Folder(), "-stop");
        QTRY_VERIFY(start.Finished());
        QVERIFY(start.Result() == TResult::kDone);
        QCOMPARE(carriedOut, std::vector<std::string>{"-stop"});
    }

    void anotherUsersStartIsRefused() {
        if (::geteuid() != 0)
            QSKIP("a second user can be played only by root");
        Listen([](const std::string&) {});
        // The folder is opened for the other user only to let it knock.
        QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                              QFileDevice::ExeOwner | QFileDevice::ExeOther);
        ::chmod(first->SocketPath().c_str(), 0777);
        const std::string path = first->SocketPath();
        const std::string text = "-quit";
        const pid_t child = ::fork();
        if (child == 0) {
            if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
                ::_exit(3);
            const int fd = ConnectTo(path);
            if (fd < 0)
                ::_exit(4);
            // The running copy may close the connection before the message is out (the send
            // then fails) or after it: refused either way, as long as no answer comes.
            TSingleInstance::SendMessage(fd, text);
            ::_exit(FinalAnswer(fd) == 0 ? 0 : 5);
        }
        int status = -1;
        bool ended = false;
        QTRY_VERIFY_WITH_TIMEOUT(ended || (ended = ::waitpid(child, &status, WNOHANG) == child), 30000);
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);
        QTest::qWait(100);
        QVERIFY(carriedOut.empty());
    }

    // Starts that connect and never send their whole message are dropped after a while, and
    // while the most that may be sending at once are there a real start waits its turn.
    void idleConnectionsAreDroppedAndARealStartGetsThrough() {
        Listen([](const std::string&) {});
        server->SetReceiveWait(300);
        std::vector<int> idle;
        for (int i = 0; i < TInstanceServer::kMaxSending; ++i) {
            idle.push_back(IdleConnection(first->SocketPath(), i));
            QVERIFY(idle.back() >= 0);
        }
        TLaterStart start(Folder(), "-stop");
        QTRY_VERIFY_WITH_TIMEOUT(start.Finished(), 20000);
        QVERIFY(start.Result() == TResult::kDone);
        QCOMPARE(carriedOut, std::vector<std::string>{"-stop"});
        for (const int fd : idle) {
            QTRY_VERIFY(ClosedByPeer(fd));
            ::close(fd);
        }
    }

    void connectionsStillSendingAreCapped() {
        Listen([](const std::string&) {});
        server->SetReceiveWait(60000);
        std::vector<int> idle;
        for (int i = 0; i < TInstanceServer::kMaxSending; ++i) {
            idle.push_back(IdleConnection(first->SocketPath(), i));
            QVERIFY(idle.back() >= 0);
        }
        TLaterStart start(Folder(), "-stop");
        QTest::qWait(500);
        QVERIFY(carriedOut.empty());
        QVERIFY(!start.Finished());
        // One of them goes: the start that waited is taken up.
        ::close(idle.back());
        idle.pop_back();
        QTRY_VERIFY_WITH_TIMEOUT(start.Finished(), 20000);
        QVERIFY(start.Result() == TResult::kDone);
        QCOMPARE(carriedOut, std::vector<std::string>{"-stop"});
        for (const int fd : idle) {
            QVERIFY(!ClosedByPeer(fd));
            ::close(fd);
        }
    }

    // A start arrives while this process has no descriptor left: the window does not spin on
    // the listening socket, and takes the start up once descriptors are free again.
    void runningOutOfDescriptorsNeitherSpinsNorLosesAStart() {
        Listen([](const std::string&) {});
        const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        QVERIFY(client >= 0);
        rlimit saved{};
        QVERIFY(::getrlimit(RLIMIT_NOFILE, &saved) == 0);
        rlimit low = saved;
        low.rlim_cur = std::min<rlim_t>(saved.rlim_cur, OpenDescriptors() + 32);
        QVERIFY(::setrlimit(RLIMIT_NOFILE, &low) == 0);
        std::vector<int> filler;
        for (int fd = ::dup(client); fd >= 0; fd = ::dup(client))
            filler.push_back(fd);
        const bool exhausted = errno == EMFILE;
        const bool sent =
            ConnectSocket(client, first->SocketPath()) && TSingleInstance::SendMessage(client, "-stop");
        const int before = server->AcceptRounds();
        QTest::qWait(500);
        const int rounds = server->AcceptRounds() - before;
        const bool waited = carriedOut.empty();
        for (const int fd : filler)
            ::close(fd);
        QVERIFY(::setrlimit(RLIMIT_NOFILE, &saved) == 0);
        QVERIFY(exhausted && sent && waited);
        QVERIFY2(rounds <= 10, std::to_string(rounds).c_str());
        QTRY_COMPARE_WITH_TIMEOUT(carriedOut, std::vector<std::string>{"-stop"}, 10000);
        QCOMPARE(FinalAnswer(client), TSingleInstance::kDone);
    }

    // The window itself: a command line handed over while one of its boxes is open waits, and a
    // later "-quit" answers the box, lets the first one run, then ends the window.
    void theWindowWaitsForItsBoxAndEndsOnQuit() {
        RegistryHive::UseFileForProcess(dir.filePath("registry.reg").toStdString());
        TRegistryPerm perm("\\SOFTWARE\\Brassmoor\\Quillwave");
        perm.WriteBool("LAMENotice", true);
        TSimulatedSource tone;
        TSimulatedSource::Parse("tone", tone);
        TMainFM window(perm, "",
                       [tone] { return std::unique_ptr<TWaveInDevice>(new TSimulatedInput(tone, false)); });
        QSignalSpy applied(&window, &TMainFM::startupApplied);
        QSignalSpy closed(&window, &TMainFM::closed);
        window.show();
        QVERIFY(applied.count() == 1 || applied.wait(3000));
        Listen([&window](const std::string& t) { window.ApplyCommandLine(t); });
        server->SetAcceptCheck([&window] { return !window.ClosePending(); });
        connect(&window, &TMainFM::closed, server.get(), [this] { server->Shutdown(); });

        const std::string output = dir.filePath("handed.ogg").toStdString();
        // While the box is up, only timers of the box's own loop run.
        std::unique_ptr<TLaterStart> record;
        std::unique_ptr<TLaterStart> quit;
        bool recordedUnderTheBox = true;
        QTimer::singleShot(0, &window,
                           [&window] { QMessageBox::information(&window, "Information", "Look"); });
        QTimer::singleShot(50, &window, [&] {
            record = std::make_unique<TLaterStart>(Folder(), "-record -nofocus -output \"" + output + "\"");
        });
        QTimer::singleShot(600, &window, [&] {
            recordedUnderTheBox = window.QueryBool("get recording") || server->Waiting() != 1;
            quit = std::make_unique<TLaterStart>(Folder(), "-quit");
        });
        QTRY_VERIFY_WITH_TIMEOUT(closed.count() == 1, 10000);
        QVERIFY(!recordedUnderTheBox);
        QTRY_VERIFY(record && quit && record->Finished() && quit->Finished());
        QVERIFY(record->Result() == TResult::kDone && quit->Result() == TResult::kDone);
        QCOMPARE(carriedOut.size(), 2u);
        QVERIFY(!window.QueryBool("get recording"));
        // Carried out: the file, or the word that the moment before -quit brought no audio.
        QVERIFY(QFileInfo(QString::fromStdString(output)).size() > 0 ||
                window.QueryText("get error").find("Nothing was recorded") != std::string::npos);
        QCOMPARE(window.ExitStatus(), 0);
    }

    // A first start that shows a notice while it starts: a hand-over waits for the start to
    // finish, and a "-quit" answers the notice, so both are carried out, in order.
    void aStartupNoticeHoldsHandOversUntilTheStartIsDone() {
        std::string exists;
        TConverters().Command("get exists LMP3", exists);
        if (exists == "1")
            QSKIP("the MP3 encoder is there: no notice at start-up");
        RegistryHive::UseFileForProcess(dir.filePath("notice.reg").toStdString());
        TRegistryPerm perm("\\SOFTWARE\\Brassmoor\\Quillwave");
        TSimulatedSource tone;
        TSimulatedSource::Parse("tone", tone);
        TMainFM window(perm, "",
                       [tone] { return std::unique_ptr<TWaveInDevice>(new TSimulatedInput(tone, false)); });
        QSignalSpy applied(&window, &TMainFM::startupApplied);
        QSignalSpy closed(&window, &TMainFM::closed);
        Listen([&window](const std::string& t) { window.ApplyCommandLine(t); });
        server->SetReady(false);
        server->SetAcceptCheck([&window] { return !window.ClosePending(); });
        connect(&window, &TMainFM::startupApplied, server.get(), [this] { server->SetReady(true); });
        connect(&window, &TMainFM::closed, server.get(), [this] { server->Shutdown(); });

        const std::string output = dir.filePath("early.ogg").toStdString();
        std::unique_ptr<TLaterStart> record;
        std::unique_ptr<TLaterStart> quit;
        bool heldByTheNotice = false;
        QTimer::singleShot(100, &window, [&] {
            record = std::make_unique<TLaterStart>(Folder(), "-record -nofocus -output \"" + output + "\"");
        });
        QTimer::singleShot(700, &window, [&] {
            heldByTheNotice = QApplication::activeModalWidget() != nullptr && applied.count() == 0 &&
                              server->Waiting() == 1 && !window.QueryBool("get recording");
            quit = std::make_unique<TLaterStart>(Folder(), "-quit");
        });
        window.show();  // the notice is up inside
        QTRY_VERIFY_WITH_TIMEOUT(closed.count() == 1, 10000);
        QVERIFY(heldByTheNotice);
        QTRY_VERIFY(record && quit && record->Finished() && quit->Finished());
        QVERIFY(record->Result() == TResult::kDone && quit->Result() == TResult::kDone);
        QCOMPARE(carriedOut.size(), 2u);
        // Carried out: the file, or the word that the moment before -quit brought no audio.
        QVERIFY(QFileInfo(QString::fromStdString(output)).size() > 0 ||
                window.QueryText("get error").find("Nothing was recorded") != std::string::npos);
    }
};

int main(int argc, char** argv) {
    TApplication app(argc, argv);
    InstanceServerTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "instance_server_test.moc"
