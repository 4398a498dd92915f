// Only one copy of the program runs per user: a later start hands its command line over.
// The first copy listens on a local socket in a folder only this user can enter; the decision
// is taken under a file lock, so two starts at once never both become the first.
#pragma once

#include <string>

class TSingleInstance {
  public:
    // name is the socket's file name (the instance name); folder overrides where it lives.
    explicit TSingleInstance(const std::string& name, const std::string& folder = "");
    ~TSingleInstance();
    TSingleInstance(const TSingleInstance&) = delete;
    TSingleInstance& operator=(const TSingleInstance&) = delete;

    enum class TRole { kFirst, kSecond, kFailed };
    // Connects to a running copy (kSecond) or, when none answers, takes the name over and
    // listens (kFirst). kFailed: no safe folder or socket could be had.
    TRole Decide();

    // First copy: hands the listening socket over to whoever accepts connections on it, and
    // closes it from then on; the socket's name is still removed when this object goes.
    int TakeListeningSocket();
    // Second copy: sends the text and waits until the running copy has carried it out.
    bool Forward(const std::string& text);

    const std::string& SocketPath() const { return socketPath; }
    // Why Decide failed, as a sentence.
    const std::string& Error() const { return error; }

    // The wire format: a 4-byte little-endian length, then the text; the answer is one byte.
    static bool SendMessage(int fd, const std::string& text);
    static bool ReceiveMessage(int fd, std::string& text);

  private:
    bool PrepareFolder();

    std::string name;
    std::string folder;
    std::string socketPath;
    std::string error;
    int listenFd = -1;
    bool listening = false;
    int clientFd = -1;
};

// $XDG_RUNTIME_DIR when it is private to this user, else /tmp/quillwave-<uid> (created 0700).
std::string PrivateRuntimeFolder();
