// Output files of every format: how they are created, written, made durable and finished.
// - Nothing a user already has is truncated: a new file replaces an existing one of the same name
//   only at Commit, which a converter calls once the file holds audio a decoder plays; the data is
//   synced before the rename and the folder after it. Until then it is written under a temporary
//   name beside it. A recording without audio is discarded: no file.
// - Every buffer is written whole, through short writes and interrupted calls.
// - What a kill or a power cut can cost is bounded the same way for all: written data is in the
//   kernel at once and on the disk within kDurableInterval.
// - A FIFO or a device is written as it is, never replaced or removed; a FIFO is not seekable.
// - A stream the program already has (/dev/stdout, /dev/fd/3) is written through that very
//   descriptor: never resolved to the file behind it, never replaced.
// - Writes to a non-seekable output give up when it takes nothing for kStreamStall.
// - The file being recorded is held (see TOutputLock): a second recording to it is refused.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "os/file_calls.h"
#include "os/output_lock.h"
#include "os/stream_name.h"

// Where a recording's file goes, for writers that create it themselves by name (an encoder
// library). Plan settles the name to create, exclusively; Commit gives the file its own name.
class TOutputPath {
  public:
    TOutputPath() = default;
    ~TOutputPath() { Reset(); }
    TOutputPath(const TOutputPath&) = delete;
    TOutputPath& operator=(const TOutputPath&) = delete;
    // The plan moves to whoever completes the file; the one moved from is reset.
    TOutputPath(TOutputPath&& other) noexcept { *this = std::move(other); }
    TOutputPath& operator=(TOutputPath&& other) noexcept {
        if (this != &other) {
            Reset();
            target = std::move(other.target);
            resolved = std::move(other.resolved);
            temporary = std::move(other.temporary);
            folder = std::move(other.folder);
            identity = other.identity;
            keepMode = other.keepMode;
            replacing = other.replacing;
            special = other.special;
            created = other.created;
            committed = other.committed;
            lock = std::move(other.lock);
            holdFd = std::exchange(other.holdFd, -1);
            other.Reset();
        }
        return *this;
    }

    // 0, or the errno value that stops writing target: EISDIR for a folder, ESPIPE for an existing
    // file that is not a regular one (or a stream name) when needSeek, EBUSY for a file another
    // recording holds, EPERM for another user's file in a sticky folder. An existing regular file
    // is written under a new temporary name in its folder (a link: in its target's folder), held
    // locked; temporaries a killed recording of the same target left there are removed.
    int Plan(const std::string& target, bool needSeek);
    // Another temporary name, after the planned one was taken meanwhile.
    void Replan();
    // The file was created at Path(): its identity is kept, so it can be recognised and removed.
    void Created();
    // The name given to Plan, for messages.
    const std::string& Target() const { return target; }
    // The name to create now.
    const std::string& Path() const { return temporary.empty() ? resolved : temporary; }
    bool IsSpecial() const { return special; }
    // An existing file is written under a temporary name until Commit.
    bool IsReplacing() const { return replacing; }
    const TFileIdentity& Identity() const { return identity; }
    // True when path names the file being written.
    bool Holds(const std::string& path) const;
    // Reads the first bytes of the file being written; false when it holds fewer.
    bool ReadStart(void* data, size_t bytes) const;
    // A file written under a temporary name replaces the target now, its data synced before and
    // the folder after the rename; 0 or an errno value. Call it once the file would play.
    int Commit();
    bool IsCommitted() const { return committed; }
    // Removes the file Created made if it is still there under its name; an existing file the plan
    // would have replaced stays as it was. Harmless after Commit of a special file.
    void Discard();
    void Reset();

  private:
    void HoldTemporary();

    std::string target;
    std::string resolved;
    std::string temporary;
    std::string folder;  // the temporary's, synced after the rename
    TFileIdentity identity;
    uint32_t keepMode = 0;
    TOutputLock lock;
    bool replacing = false;
    bool special = false;
    bool created = false;
    bool committed = false;
    int holdFd = -1;
};

class TOutputFile {
  public:
    // Data on the disk at least this often while writing.
    static constexpr std::chrono::milliseconds kDurableInterval{1000};
    // A non-seekable output (a FIFO, a pipe) that takes nothing for this long fails the
    // recording, so a reader that stopped reading never holds a stop up for ever.
    static constexpr std::chrono::milliseconds kStreamStall{5000};

    TOutputFile() = default;
    ~TOutputFile();
    TOutputFile(const TOutputFile&) = delete;
    TOutputFile& operator=(const TOutputFile&) = delete;

    // Creates the file for target (see TOutputPath::Plan). 0, or an errno value: ESPIPE when
    // needSeek and target is a FIFO, device or stream name, ENXIO when a FIFO has no reader,
    // EBADF when a stream name's descriptor is not open, EBUSY when another recording holds it.
    int Create(const std::string& target, bool needSeek);
    bool IsOpen() const { return fd >= 0; }
    bool IsSeekable() const { return seekable; }
    // The name the recording was asked for, for messages.
    const std::string& Name() const { return path.Target(); }
    bool Holds(const std::string& name) const { return fd >= 0 && path.Holds(name); }

    // The writes throw EEngineError with the failed write's sentence; the file stays open.
    void Write(const void* data, size_t bytes);
    // Two pieces in one call, so a kill never splits them (an Ogg page's header and body).
    void Write(const void* first, size_t firstBytes, const void* second, size_t secondBytes);
    void WriteAt(const void* data, size_t bytes, uint64_t offset);
    // The bytes the file holds on the disk, or -1.
    int64_t Size() const;
    // Cuts the file to bytes; false when that failed.
    bool Truncate(uint64_t bytes);
    // Puts the data on the disk when the last time is kDurableInterval ago, and throws when the
    // file has been deleted meanwhile (its folder too, perhaps). Cheap otherwise.
    void SyncIfDue();

    // The file holds playable audio: it takes its name (throws when the sync or rename fails).
    void Commit();
    bool IsCommitted() const { return path.IsCommitted(); }
    // Commits and closes the file; throws when the rename or the close fails.
    void Close();
    // Closes the file and removes it unless committed: an existing file of the name is untouched.
    void Discard();

  private:
    [[noreturn]] void Fail(int err);
    // A non-seekable output: each piece waits at most kStreamStall until the output takes it.
    void WriteStream(const void* data, size_t bytes);

    int fd = -1;
    bool seekable = false;
    bool stalled = false;  // a stream write gave up: every later one fails at once
    TOutputPath path;
    std::chrono::steady_clock::time_point durableTime{};
};

// The sentence for a file that cannot be created: the reason as a person reads it.
std::string CreateErrorText(const std::string& fileName, int err);
// A created file for target that need not seek, or nullptr with the errno value in err.
std::unique_ptr<TOutputFile> CreateStreamOutput(const std::string& target, int& err);
