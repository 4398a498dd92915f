/*
 * Windows versions of TOutputPath and TOutputFile, with the same flow as elsewhere: Plan picks the
 * name, Create opens it, writes go through a C runtime descriptor, and Commit or Discard finishes.
 * A device name is opened as it is. A name that does not exist is created directly. An existing
 * file is written under a random hidden temporary beside it, created with CREATE_NEW and retried
 * with new names, and moved over the target at Commit. Discard deletes a file only when its volume
 * serial and file index still match the ones recorded at creation.
 */
#include <windows.h>
// After windows.h.
#include <io.h>

#include <cerrno>
#include <cstdio>

#include "core/random_number.h"
#include "io/output_file.h"
#include "io/write_error.h"
#include "os/atomic_file.h"
#include "os/posix_file_win.h"
#include "os/wide_text_win.h"

// Windows: files are opened with CreateFileW so that a file being written can be renamed (its
// name committed) while open, and used through a C runtime descriptor like on Linux. A pipe or
// a device (\\.\ names) is written as it is, never replaced or removed.
namespace {

// Both slash forms count: "\\.\COM3" and "//./COM3" are devices, opened and never replaced.
bool IsDeviceName(const std::string& name) {
    return name.rfind("\\\\.\\", 0) == 0 || name.rfind("//./", 0) == 0;
}

// A name nobody uses yet, hidden beside the file it will replace.
std::string TemporaryNameFor(const std::string& resolved) {
    // Either separator splits folder from name, so "C:\rec/a.wav" gives folder "C:\rec/" and base
    // "a.wav".
    const size_t slash = resolved.find_last_of("\\/");
    const std::string folder = slash == std::string::npos ? "" : resolved.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? resolved : resolved.substr(slash + 1);
    char suffix[16];
    // A dot and eight hex digits fit in 16 bytes; "C:\rec\a.wav" becomes something like
    // "C:\rec\.a.wav.1a2b3c4d".
    std::snprintf(suffix, sizeof suffix, ".%08x", RandomNumber());
    return folder + "." + base + suffix;
}

}  // namespace

// An empty name, a device or a name that cannot be opened gives an identity whose known flag is
// false, which Holds and Discard never match.
TFileIdentity IdentityOf(const std::string& path) {
    if (path.empty() || IsDeviceName(path))
        return {};
    // FILE_FLAG_BACKUP_SEMANTICS lets a folder open too. Sharing every access keeps this open from
    // conflicting with the handle being written.
    HANDLE file = ::CreateFileW(WideText(path).c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return {};
    BY_HANDLE_FILE_INFORMATION info{};
    const bool ok = ::GetFileInformationByHandle(file, &info);
    ::CloseHandle(file);
    if (!ok)
        return {};
    // The volume serial plus the 64-bit index built from its two halves identify the file whatever
    // name it has now.
    return TFileIdentity{info.dwVolumeSerialNumber,
                         static_cast<uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow, true};
}

std::string CreateErrorText(const std::string& fileName, int err) {
    const std::string quoted = "\"" + fileName + "\"";
    switch (err) {
        case ESPIPE:
            return "Could not record to " + quoted +
                   ": this format needs a regular file it can go back in, and it is not one.";
        case ENXIO:
            return "Could not record to " + quoted + ": nothing is reading from it.";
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
    if (IsDeviceName(name)) {
        if (needSeek)
            return ESPIPE;
        special = true;
        return 0;
    }
    const DWORD attributes = ::GetFileAttributesW(WideText(name).c_str());
    // Without attributes the name is taken to be new, so it is written directly with no temporary.
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return 0;  // a new file, created exclusively by whoever writes it
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return EISDIR;
    replacing = true;
    resolved = LinkTarget(name);
    // Here keepMode holds Windows attribute bits, not a permission mode; Commit puts them back.
    keepMode = attributes;
    temporary = TemporaryNameFor(resolved);
    return 0;
}

void TOutputPath::Replan() {
    if (replacing)
        temporary = TemporaryNameFor(resolved);
}

void TOutputPath::Created() {
    created = true;
    identity = IdentityOf(Path());
}

bool TOutputPath::Holds(const std::string& name) const {
    if (!created || !identity.known)
        return false;
    return IdentityOf(name) == identity;
}

bool TOutputPath::ReadStart(void* data, size_t bytes) const {
    if (!created)
        return false;
    const int fd = ::open(Path().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool whole = ::pread(fd, data, bytes, 0) == static_cast<ssize_t>(bytes);
    ::close(fd);
    return whole;
}

int TOutputPath::Commit() {
    if (committed || !created)
        return 0;
    if (!temporary.empty()) {
        // MOVEFILE_WRITE_THROUGH returns only once the move is on the disk, in place of the
        // separate syncs used elsewhere.
        if (!::MoveFileExW(WideText(temporary).c_str(), WideText(resolved).c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return ErrnoOfSystemError(::GetLastError());
        // The file keeps the attributes of the one it replaced (read-only aside, or it could not
        // be written on).
        ::SetFileAttributesW(WideText(resolved).c_str(), keepMode & ~DWORD{FILE_ATTRIBUTE_READONLY});
    }
    // This is reached without a temporary too: a file created under its own name only becomes
    // committed.
    temporary.clear();
    committed = true;
    return 0;
}

void TOutputPath::Discard() {
    // Only a file that is still the one created here, under the name it was created with.
    if (created && !committed && !special && identity.known && IdentityOf(Path()) == identity)
        ::DeleteFileW(WideText(Path()).c_str());
    Reset();
}

void TOutputPath::Reset() {
    target.clear();
    resolved.clear();
    temporary.clear();
    folder.clear();
    identity = {};
    keepMode = 0;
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
    // Plan does not check seeking here; the handle's type decides it after opening, below.
    int err = path.Plan(target, false);
    if (err != 0) {
        path.Reset();
        return err;
    }
    HANDLE file = INVALID_HANDLE_VALUE;
    // Shared for deletion too, so the name can be committed while the file is open.
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    if (path.IsSpecial()) {
        file = ::CreateFileW(WideText(path.Path()).c_str(), GENERIC_WRITE, share, nullptr, OPEN_EXISTING, 0,
                             nullptr);
    } else {
        // A collision is retried only for a temporary name, at most 8 times. A new target that
        // appeared meanwhile fails with the error.
        for (int attempt = 0; attempt < 8; ++attempt) {
            file = ::CreateFileW(WideText(path.Path()).c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr,
                                 CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (file != INVALID_HANDLE_VALUE || ::GetLastError() != ERROR_FILE_EXISTS || !path.IsReplacing())
                break;
            path.Replan();
        }
    }
    if (file == INVALID_HANDLE_VALUE) {
        err = ErrnoOfSystemError(::GetLastError());
        path.Reset();
        return err;
    }
    // Only a disk file is seekable; a pipe or a console is not.
    seekable = ::GetFileType(file) == FILE_TYPE_DISK;
    // On success the descriptor owns the handle and _close closes both. On failure the handle must
    // be closed itself.
    fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(file), _O_BINARY);
    if (fd < 0 || (needSeek && !seekable)) {
        if (fd >= 0)
            ::_close(fd);
        else
            ::CloseHandle(file);
        fd = -1;
        // ESPIPE when the format must seek and the output cannot; otherwise the descriptor could
        // not be made.
        err = needSeek && !seekable ? ESPIPE : EMFILE;
        path.Discard();
        return err;
    }
    path.Created();
    durableTime = std::chrono::steady_clock::now();
    return 0;
}

void TOutputFile::Fail(int err) {
    ThrowWriteError(path.Target(), err != 0 ? err : EIO);
}

void TOutputFile::Write(const void* data, size_t bytes) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (bytes > 0) {
        // _write takes an unsigned int count, so pieces are capped at 1 GiB; 3 GiB goes in three
        // calls. A zero-byte write counts as a full disk.
        const unsigned int piece = bytes > (1u << 30) ? (1u << 30) : static_cast<unsigned int>(bytes);
        const int n = ::_write(fd, p, piece);
        if (n <= 0)
            Fail(n < 0 ? errno : ENOSPC);
        p += n;
        bytes -= static_cast<size_t>(n);
    }
}

// Windows has no gathering write for a descriptor: the two pieces go one after the other.
void TOutputFile::Write(const void* first, size_t firstBytes, const void* second, size_t secondBytes) {
    Write(first, firstBytes);
    Write(second, secondBytes);
}

void TOutputFile::WriteAt(const void* data, size_t bytes, uint64_t offset) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (bytes > 0) {
        const ssize_t n = ::pwrite(fd, p, bytes, static_cast<off_t>(offset));
        if (n <= 0)
            Fail(n < 0 ? errno : ENOSPC);
        p += n;
        bytes -= static_cast<size_t>(n);
        // The offset advances with the data, so a short write continues where it stopped.
        offset += static_cast<uint64_t>(n);
    }
}

int64_t TOutputFile::Size() const {
    return fd < 0 ? -1 : ::_filelengthi64(fd);
}

bool TOutputFile::Truncate(uint64_t bytes) {
    return fd >= 0 && seekable && ::_chsize_s(fd, static_cast<__int64>(bytes)) == 0;
}

void TOutputFile::SyncIfDue() {
    if (fd < 0 || !seekable)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (now - durableTime < kDurableInterval)
        return;
    durableTime = now;
    // _commit puts the descriptor's data on the disk; it runs at most once per kDurableInterval.
    if (::_commit(fd) != 0)
        Fail(errno);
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
    // The rename comes before the close, while the handle is still open.
    const int renamed = path.Commit();
    const int result = ::_close(fd);
    // errno is read at once, before the calls below can change it.
    const int err = errno;
    fd = -1;
    seekable = false;
    if (renamed != 0) {
        // If the rename failed, the temporary is removed and the existing target stays as it was.
        path.Discard();
        ThrowWriteError(name, renamed);
    }
    path.Reset();
    if (result != 0)
        ThrowWriteError(name, err);
}

void TOutputFile::Discard() {
    // Closing the descriptor also closes the handle it owns.
    if (fd >= 0)
        ::_close(fd);
    fd = -1;
    seekable = false;
    path.Discard();
}
