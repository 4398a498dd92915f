#include "io/output_file.h"

#include <algorithm>
#include <cerrno>

#include "core/engine_error.h"
#include "io/write_error.h"
#include "os/atomic_file.h"
#include "os/foreign_link.h"
#include "os/temporary_name.h"

namespace {

// What a pipe takes whole once it says it has room (PIPE_BUF on Linux): a descriptor shared
// with the shell blocks, so no piece may be larger.
constexpr size_t kPipePiece = 4096;

[[noreturn]] void ThrowStreamError(const std::string& name, int err) {
    const std::string quoted = "\"" + name + "\"";
    if (err == ETIMEDOUT) {
        throw EEngineError("Could not write to " + quoted + ": nothing has read from it for " +
                           std::to_string(TOutputFile::kStreamStall.count() / 1000) + " seconds.");
    }
    if (err == EPIPE)
        throw EEngineError("Could not write to " + quoted + ": nothing reads from it any more.");
    ThrowWriteError(name, err);
}

// The reason a file in the way cannot be replaced, as a sentence; empty when it can.
std::string StickyFolderProblem(const std::string& fileName) {
    if (!IsOthersInStickyFolder(LinkTarget(fileName)))
        return "";
    return "Could not replace \"" + fileName +
           "\": it belongs to another user, and in this shared folder only its owner may replace it.";
}

}  // namespace

std::unique_ptr<TOutputFile> CreateStreamOutput(const std::string& target, int& err) {
    auto output = std::make_unique<TOutputFile>();
    err = output->Create(target, false);
    if (err != 0)
        return nullptr;
    return output;
}

std::string CreateErrorText(const std::string& fileName, int err) {
    const std::string quoted = "\"" + fileName + "\"";
    switch (err) {
        case ESPIPE:
            return "Could not record to " + quoted +
                   ": this format needs a regular file it can go back in, and it is not one.";
        case ENXIO:
            return "Could not record to " + quoted + ": nothing is reading from it.";
        case EBADF:
            return "Could not record to " + quoted + ": the program was not given that stream.";
        case EBUSY:
            return "Could not record to " + quoted + ": another recording is being written to it.";
        case EACCES:
            if (std::string foreign = ForeignLinkProblem(fileName); !foreign.empty())
                return foreign;
            if (IsReadOnlyFile(fileName))
                return "Could not record to " + quoted + ": the file is read-only.";
            return WriteErrorText(fileName, err);
        case EPERM:
            if (std::string sticky = StickyFolderProblem(fileName); !sticky.empty())
                return sticky;
            return WriteErrorText(fileName, err);
        default:
            return WriteErrorText(fileName, err);
    }
}

int TOutputPath::Plan(const std::string& name, bool needSeek) {
    Reset();
    target = name;
    resolved = name;
    if (name.empty())
        return ENOENT;
    // Never resolved to the file a shell redirected it to: replacing that would lose it.
    if (IsStreamName(name) || IsDeviceName(name)) {
        if (needSeek)
            return ESPIPE;
        special = true;
        return 0;
    }
    // A link another user left in a shared folder is not followed, as the kernel's protection
    // would not follow it; CreateErrorText says why.
    if (!ForeignLinkProblem(name).empty())
        return EACCES;
    // The file a link points to, so that replacing it keeps the link; through a link that points
    // nowhere yet, where the link points.
    resolved = LinkTarget(name);
    const TFileStatus status = StatusOf(name);
    if (status.kind == TFileKind::None) {
        // A new file, created exclusively by whoever writes it.
        RemoveStaleTemporaries(resolved);
        return lock.Take(resolved);
    }
    if (status.kind == TFileKind::Directory)
        return EISDIR;
    if (status.kind != TFileKind::Regular) {
        if (needSeek)
            return ESPIPE;
        resolved = name;
        special = true;
        return 0;
    }
    if (const int err = ReplaceError(name); err != 0)
        return err;
    replacing = true;
    // Found out now rather than when the first audio arrives.
    if (IsOthersInStickyFolder(resolved))
        return EPERM;
    RemoveStaleTemporaries(resolved);
    keepMode = status.mode;
    temporary = TemporaryNameFor(resolved);
    // Settled now: the rename comes with the first audio, where nothing is allocated.
    folder = FolderOf(resolved);
    return lock.Take(resolved);
}

void TOutputPath::Replan() {
    if (replacing)
        temporary = TemporaryNameFor(resolved);
}

void TOutputPath::Created() {
    created = true;
    identity = IdentityOf(Path());
    if (!replacing)
        return;
    // The new file keeps the permissions of the one it replaces.
    KeepMode(temporary, keepMode);
    // A hold on the temporary tells a later start that it is not a killed recording's.
    if (holdFd < 0)
        holdFd = HoldFile(temporary, identity);
}

bool TOutputPath::Holds(const std::string& name) const {
    if (!created || !identity.known)
        return false;
    return IdentityOf(name) == identity;
}

bool TOutputPath::ReadStart(void* data, size_t bytes) const {
    return created && ReadFileStart(Path(), data, bytes);
}

int TOutputPath::Commit() {
    if (committed || !created)
        return 0;
    if (!temporary.empty()) {
        // What the name will show is on the disk first, and the name itself after.
        if (const int err = SyncByName(temporary); err != 0)
            return err;
        if (const int err = RenameReplacing(temporary, resolved); err != 0)
            return err;
        SyncFolder(folder);
    }
    temporary.clear();
    committed = true;
    return 0;
}

void TOutputPath::Discard() {
    // Only a file that is still the one created here, under the name it was created with.
    if (created && !committed && !special && identity.known && IdentityOf(Path()) == identity)
        RemoveFile(Path());
    Reset();
}

void TOutputPath::Reset() {
    if (holdFd >= 0)
        CloseDescriptor(holdFd);
    holdFd = -1;
    target.clear();
    resolved.clear();
    temporary.clear();
    folder.clear();
    identity = {};
    keepMode = 0;
    lock.Release();
    replacing = false;
    special = false;
    created = false;
    committed = false;
}

TOutputFile::~TOutputFile() {
    Discard();
}

int TOutputFile::Create(const std::string& target, bool needSeek) {
    Discard();
    int err = path.Plan(target, false);
    if (err != 0) {
        path.Reset();
        return err;
    }
    if (path.IsSpecial()) {
        fd = OpenSpecial(path.Path());
    } else {
        for (int attempt = 0; attempt < 8; ++attempt) {
            fd = CreateExclusive(path.Path());
            if (fd >= 0 || errno != EEXIST || !path.IsReplacing())
                break;
            path.Replan();
        }
    }
    if (fd < 0) {
        err = errno;
        path.Reset();
        return err;
    }
    // A stream is written in order, even where it is a file (">> log"): never gone back in.
    seekable = !IsStreamName(target) && IsSeekableDescriptor(fd);
    stalled = false;
    if (needSeek && !seekable) {
        CloseDescriptor(fd);
        fd = -1;
        path.Reset();
        return ESPIPE;
    }
    path.Created();
    durableTime = std::chrono::steady_clock::now();
    return 0;
}

void TOutputFile::Fail(int err) {
    ThrowWriteError(path.Target(), err != 0 ? err : EIO);
}

void TOutputFile::WriteStream(const void* data, size_t bytes) {
    if (stalled)
        ThrowStreamError(path.Target(), ETIMEDOUT);
    const auto* p = static_cast<const uint8_t*>(data);
    auto deadline = std::chrono::steady_clock::now() + kStreamStall;
    while (bytes > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        const int ready = WaitWritable(fd, static_cast<int>(std::max<int64_t>(left.count(), 0)));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0) {
            stalled = true;
            ThrowStreamError(path.Target(), ETIMEDOUT);
        }
        if (ready < 0)
            ThrowStreamError(path.Target(), errno);
        const int64_t n = WriteSome(fd, p, std::min(bytes, kPipePiece));
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            ThrowStreamError(path.Target(), n < 0 ? errno : ENOSPC);
        p += n;
        bytes -= static_cast<size_t>(n);
        deadline = std::chrono::steady_clock::now() + kStreamStall;
    }
}

void TOutputFile::Write(const void* data, size_t bytes) {
    if (!seekable) {
        WriteStream(data, bytes);
        return;
    }
    if (const int err = WriteAll(fd, data, bytes); err != 0)
        Fail(err);
}

void TOutputFile::Write(const void* first, size_t firstBytes, const void* second, size_t secondBytes) {
    if (!seekable) {
        WriteStream(first, firstBytes);
        WriteStream(second, secondBytes);
        return;
    }
    if (const int err = WriteAllOfTwo(fd, first, firstBytes, second, secondBytes); err != 0)
        Fail(err);
}

void TOutputFile::WriteAt(const void* data, size_t bytes, uint64_t offset) {
    if (const int err = WriteAllAt(fd, data, bytes, offset); err != 0)
        Fail(err);
}

int64_t TOutputFile::Size() const {
    return fd < 0 ? -1 : DescriptorSize(fd);
}

bool TOutputFile::Truncate(uint64_t bytes) {
    return fd >= 0 && seekable && TruncateDescriptor(fd, bytes);
}

void TOutputFile::SyncIfDue() {
    if (fd < 0 || !seekable)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (now - durableTime < kDurableInterval)
        return;
    durableTime = now;
    if (const int err = SyncDescriptor(fd); err != 0)
        Fail(err);
    // Written on into a file without a name, the recording would be lost at the close.
    if (IsUnlinked(fd)) {
        throw EEngineError("Could not write to \"" + path.Target() +
                           "\": the file was deleted while it was being recorded.");
    }
}

void TOutputFile::Commit() {
    if (fd < 0)
        return;
    const int err = path.Commit();
    if (err != 0)
        Fail(err);
}

void TOutputFile::Close() {
    if (fd < 0)
        return;
    const std::string name = path.Target();
    const int renamed = path.Commit();
    const int closed = CloseDescriptor(fd);
    fd = -1;
    seekable = false;
    if (renamed != 0) {
        path.Discard();
        ThrowWriteError(name, renamed);
    }
    path.Reset();
    if (closed != 0)
        ThrowWriteError(name, closed);
}

void TOutputFile::Discard() {
    if (fd >= 0)
        CloseDescriptor(fd);
    fd = -1;
    seekable = false;
    path.Discard();
}
