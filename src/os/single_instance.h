// Only one copy of the program runs per user: a later start hands its command line over.
// The first copy listens on a local socket in a folder only this user can enter; the decision
// is taken under a file lock, so two starts at once never both become the first. Both ends
// check that the other end belongs to the same user.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

class TSingleInstance {
  public:
    // name is the socket's file name (the instance name); folder overrides where it lives.
    explicit TSingleInstance(const std::string& name, const std::string& folder = "");
    ~TSingleInstance();
    TSingleInstance(const TSingleInstance&) = delete;
    TSingleInstance& operator=(const TSingleInstance&) = delete;

    enum class TRole { kFirst, kSecond, kNoAnswer, kFailed };
    // Connects to a running copy (kSecond) or, when none answers, takes the name over and
    // listens (kFirst). kNoAnswer: a running copy is there but takes no connection within
    // waitMs. kFailed: no safe folder or socket could be had.
    TRole Decide(int waitMs = kAnswerWaitMs);

    // First copy: hands the listening socket over to whoever accepts connections on it, and
    // closes it from then on; the socket's name is still removed when this object goes.
    int TakeListeningSocket();

    enum class TForwardResult {
        kDone,     // the running copy carried the command line out
        kClosed,   // it ended the connection without doing so (it is ending): try again
        kTimeout,  // it did not answer within the wait, nor said it was busy
        // Within the wait it said only that a message box or dialog of its own stands in the
        // way, waiting for someone to answer it; this start has withdrawn its command line.
        kWaitingForAnswer,
        // It carried the command line out, but it failed; failure holds why.
        kFailed,
    };
    // Second copy: sends the text and waits until the running copy has carried it out. Each
    // busy note from the running copy starts the wait of waitMs again; notes that it waits for
    // someone to answer a message do not, so a scheduled start never waits for ever.
    TForwardResult Forward(const std::string& text, int waitMs = kAnswerWaitMs,
                           std::string* failure = nullptr);

    enum class TAskResult {
        kAnswered,  // answer holds the running copy's reply
        kNobody,    // no copy runs
        kNoAnswer,  // one runs but did not answer within the wait
    };
    // Asks the running copy a question (a "-status" command line) and takes its reply; never
    // becomes the running copy itself, nor waits for the instance lock.
    TAskResult Ask(const std::string& text, std::string& answer, int waitMs = kAnswerWaitMs);

    const std::string& SocketPath() const { return socketPath; }
    // Why Decide failed, as a sentence.
    const std::string& Error() const { return error; }
    // Something the user should know although Decide succeeded (a folder taken by someone else).
    const std::string& Note() const { return note; }

    // The wire format: a 4-byte little-endian length, then the text. The running copy answers
    // with notes while the command line waits or is being carried out (kBusy: it is being
    // worked on or waits its turn; kWaitingForAnswer: a message box or dialog that this
    // command line did not open holds it up), then kDone once it has been carried out, or
    // kFailed followed by a message (length and text) that says why it failed. A start
    // that closes the connection before its command line was taken up withdraws it.
    static bool SendMessage(int fd, const std::string& text);
    static bool ReceiveMessage(int fd, std::string& text);
    static constexpr char kBusy = '.';
    static constexpr char kWaitingForAnswer = '?';
    static constexpr char kDone = '1';
    static constexpr char kFailed = '2';
    static bool IsNote(char c) { return c == kBusy || c == kWaitingForAnswer; }
    static constexpr int kAnswerWaitMs = 10000;
    static constexpr uint32_t kMaxMessage = 1u << 20;

    // True when the process at the other end of a connected local socket is this user's.
    static bool PeerIsUser(int fd);

  private:
    bool PrepareFolder();
    // A connected socket, or kNobody (none listens) or kNoAnswer (one does, but stays silent).
    int ConnectWithin(int waitMs);
    static constexpr int kNobody = -1;
    static constexpr int kNoAnswer = -2;

    std::string name;
    std::string folder;
    std::string socketPath;
    std::string error;
    std::string note;
    int listenFd = -1;
    bool listening = false;
    // The socket file this copy made, so only that one is removed at the end.
    dev_t socketDevice = 0;
    ino_t socketInode = 0;
    int clientFd = -1;
};

// $XDG_RUNTIME_DIR when it is private to this user and a socket named by nameLength characters
// fits below it, else PrivateFolderBelow("/tmp") remembered in RuntimeFolderRecord(); note
// says why when the usual folder was not taken.
std::string PrivateRuntimeFolder(std::string* note = nullptr, size_t nameLength = 0);
// <base>/quillwave-<uid>, created 0700. When that name is taken by someone else, the first of
// <base>/quillwave-<uid>.1 to .9 that is, or can be made, private; when all of them are taken,
// a fresh folder made by mkdtemp, <base>/quillwave-<uid>-XXXXXX, whose name is kept in the
// file rememberIn (if given) so that later starts find the same one. note says which folder
// was used when it is not the first. Empty only when even mkdtemp fails.
std::string PrivateFolderBelow(const std::string& base, std::string* note = nullptr,
                               const std::string& rememberIn = "");
// Where the fallback folder's name is kept: beside the user's settings.
std::string RuntimeFolderRecord();
