// The file a recording goes to is held for as long as it is being recorded, so a second program
// recording to the same file is refused instead of one of the two recordings being lost. The
// hold is a lock on a file in this user's private runtime folder, named after the target's full
// path: it works across processes, and the system lets it go when a program ends or crashes.
#pragma once

#include <string>
#include <utility>

class TOutputLock {
  public:
    TOutputLock() = default;
    ~TOutputLock() { Release(); }
    TOutputLock(const TOutputLock&) = delete;
    TOutputLock& operator=(const TOutputLock&) = delete;
    // The hold goes with the file to whoever completes it.
    TOutputLock(TOutputLock&& other) noexcept
        : fd(std::exchange(other.fd, -1)), lockPath(std::exchange(other.lockPath, {})) {}
    TOutputLock& operator=(TOutputLock&& other) noexcept {
        if (this != &other) {
            Release();
            fd = std::exchange(other.fd, -1);
            lockPath = std::exchange(other.lockPath, {});
        }
        return *this;
    }

    // Holds target (a file's name; its folder is followed through links). 0, or EBUSY when
    // another recording holds it. A runtime folder that cannot be used holds nothing and
    // refuses nothing.
    int Take(const std::string& target);
    void Release();

    // True when another recording holds target now.
    static bool IsHeld(const std::string& target);

  private:
    int fd = -1;
    std::string lockPath;
};
