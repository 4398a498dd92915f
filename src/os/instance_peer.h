// The running copy's end of one connection from a later start. The window's event loop watches
// Fd() and calls in when it is readable, so nothing here ever waits for the other end, except a
// write, which waits a moment for room.
#pragma once

#include <memory>
#include <string>

class TInstancePeer {
  public:
    ~TInstancePeer();
    TInstancePeer(const TInstancePeer&) = delete;
    TInstancePeer& operator=(const TInstancePeer&) = delete;

    // Makes a listening socket safe to accept from whenever the event loop says so.
    static void PrepareListening(int listenFd);
    // The next start waiting on listenFd, or null when none waits. Connections of other users
    // are closed unread on the way. outOfDescriptors tells a start that waits but cannot be
    // taken now, as this process or the system has no descriptor left.
    static std::unique_ptr<TInstancePeer> Accept(int listenFd, bool* outOfDescriptors = nullptr);

    int Fd() const { return fd; }
    bool IsOpen() const { return open; }
    // Appends what has arrived. False once the other end has gone (or the socket failed); the
    // connection then stays closed for reading.
    bool Receive(std::string& into);
    // The whole of data, or false when the other end has gone or takes nothing for a second.
    bool Send(const void* data, size_t size);
    // The other end gets what was sent before, then the end of the stream.
    void Close();

  private:
    explicit TInstancePeer(int fd) : fd(fd) {}
    int fd;
    bool open = true;
};
