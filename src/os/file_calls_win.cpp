#include <windows.h>
// After windows.h.
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "os/atomic_file.h"
#include "os/file_calls.h"
#include "os/posix_file_win.h"
#include "os/wide_text_win.h"

// Windows: files are opened with CreateFileW, shared for deletion too so that a file being
// written can be renamed (its name committed) while open, and used through a C runtime
// descriptor. A device (\\.\ names) is written as it is.
const char kFolderSeparators[] = "\\/";

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// What one C runtime call takes at most.
constexpr size_t kMaxPiece = size_t{1} << 30;

unsigned int Piece(size_t bytes) {
    return static_cast<unsigned int>(bytes > kMaxPiece ? kMaxPiece : bytes);
}

// The handle as a descriptor, or -1 with errno set; the handle is closed either way on failure.
int DescriptorOf(HANDLE file, int flags) {
    if (file == INVALID_HANDLE_VALUE) {
        errno = ErrnoOfSystemError(::GetLastError());
        return -1;
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(file), flags | _O_BINARY);
    if (fd < 0) {
        ::CloseHandle(file);
        errno = EMFILE;
    }
    return fd;
}

}  // namespace

TFileIdentity IdentityOf(const std::string& path) {
    if (path.empty() || IsDeviceName(path))
        return {};
    HANDLE file = ::CreateFileW(WideText(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return {};
    BY_HANDLE_FILE_INFORMATION info{};
    const bool ok = ::GetFileInformationByHandle(file, &info);
    ::CloseHandle(file);
    if (!ok)
        return {};
    return TFileIdentity{info.dwVolumeSerialNumber,
                         static_cast<uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow, true};
}

TFileStatus StatusOf(const std::string& path) {
    const DWORD attributes =
        path.empty() ? INVALID_FILE_ATTRIBUTES : ::GetFileAttributesW(WideText(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return {};
    const TFileKind kind = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? TFileKind::Directory
                           : (attributes & FILE_ATTRIBUTE_DEVICE) != 0  ? TFileKind::Other
                                                                        : TFileKind::Regular;
    return TFileStatus{kind, attributes};
}

bool IsDeviceName(const std::string& name) {
    return name.rfind("\\\\.\\", 0) == 0 || name.rfind("//./", 0) == 0;
}

bool IsReadOnlyFile(const std::string& path) {
    const DWORD attributes = ::GetFileAttributesW(WideText(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
           (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

// Renaming over a read-only file fails on Windows only after the recording ran: refused at once.
int ReplaceError(const std::string& path) {
    return IsReadOnlyFile(path) ? EACCES : 0;
}

int CreateExclusive(const std::string& path) {
    return DescriptorOf(::CreateFileW(WideText(path).c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll,
                                      nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr),
                        _O_RDWR);
}

int OpenSpecial(const std::string& name) {
    return DescriptorOf(
        ::CreateFileW(WideText(name).c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr),
        _O_WRONLY);
}

int OpenRegularTruncated(const std::string& path) {
    // A name is a file, a folder or a device; only a file is written.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = ESPIPE;
        return -1;
    }
    return fd;
}

int OpenForReading(const std::string& path) {
    return DescriptorOf(::CreateFileW(WideText(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr),
                        _O_RDONLY);
}

int OpenForWriting(const std::string& path) {
    return DescriptorOf(::CreateFileW(WideText(path).c_str(), GENERIC_WRITE, kShareAll, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr),
                        _O_WRONLY);
}

int OpenPlainFile(const std::string& path, uint64_t& size, std::string& problem) {
    HANDLE file = ::CreateFileW(WideText(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        problem = SystemErrorText(::GetLastError()) + ".";
        return -1;
    }
    // Pipes and devices are refused before anything waits on them.
    BY_HANDLE_FILE_INFORMATION info{};
    LARGE_INTEGER length{};
    if (::GetFileType(file) != FILE_TYPE_DISK || !::GetFileInformationByHandle(file, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || !::GetFileSizeEx(file, &length)) {
        problem = "it is not a plain file.";
        ::CloseHandle(file);
        return -1;
    }
    size = static_cast<uint64_t>(length.QuadPart);
    const int fd = DescriptorOf(file, _O_RDONLY);
    if (fd < 0)
        problem = SystemErrorText(ERROR_TOO_MANY_OPEN_FILES) + ".";
    return fd;
}

int CloseDescriptor(int fd) {
    return ::_close(fd) != 0 ? errno : 0;
}

int64_t WriteSome(int fd, const void* data, size_t bytes) {
    return WriteDescriptor(fd, data, Piece(bytes));
}

int64_t WriteSomeAt(int fd, const void* data, size_t bytes, uint64_t offset) {
    return ::pwrite(fd, data, bytes, static_cast<off_t>(offset));
}

// No gathering write for a descriptor: the first piece that holds anything, alone.
int64_t WriteSomeOfTwo(int fd, const void* first, size_t firstBytes, const void* second, size_t secondBytes) {
    return firstBytes > 0 ? WriteSome(fd, first, firstBytes) : WriteSome(fd, second, secondBytes);
}

int64_t ReadSome(int fd, void* data, size_t bytes) {
    return ::_read(fd, data, Piece(bytes));
}

// A pipe's write waits for its reader here: there is nothing to wait on first.
int WaitWritable(int, int) {
    return 1;
}

bool IsSeekableDescriptor(int fd) {
    return ::GetFileType(reinterpret_cast<HANDLE>(::_get_osfhandle(fd))) == FILE_TYPE_DISK;
}

int64_t DescriptorSize(int fd) {
    return ::_filelengthi64(fd);
}

bool TruncateDescriptor(int fd, uint64_t bytes) {
    return ::_chsize_s(fd, static_cast<__int64>(bytes)) == 0;
}

int SyncDescriptor(int fd) {
    return ::_commit(fd) != 0 ? errno : 0;
}

int SyncByName(const std::string& path) {
    HANDLE file = ::CreateFileW(WideText(path).c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return ErrnoOfSystemError(::GetLastError());
    const int err = ::FlushFileBuffers(file) ? 0 : ErrnoOfSystemError(::GetLastError());
    ::CloseHandle(file);
    return err;
}

// A rename with MOVEFILE_WRITE_THROUGH is on the disk when it returns.
void SyncFolder(const std::string&) {}

// An open file cannot lose its name here without the program seeing it.
bool IsUnlinked(int) {
    return false;
}

// The attributes of the file replaced, read-only aside, or it could not be written on.
void KeepMode(const std::string& path, uint32_t mode) {
    ::SetFileAttributesW(WideText(path).c_str(), mode & ~DWORD{FILE_ATTRIBUTE_READONLY});
}

int RenameReplacing(const std::string& from, const std::string& to) {
    const std::wstring source = WideText(from);
    const std::wstring target = WideText(to);
    // An existing file's access rights go to the one that replaces it. Where that cannot be done
    // (the new file is still open), the replaced file is left as it was and a plain rename follows.
    if (StatusOf(to).kind == TFileKind::Regular &&
        ::ReplaceFileW(target.c_str(), source.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                       nullptr))
        return 0;
    if (!::MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return ErrnoOfSystemError(::GetLastError());
    return 0;
}

bool RemoveFile(const std::string& path) {
    return ::DeleteFileW(WideText(path).c_str()) != 0;
}

void RemoveRegularFile(const std::string& path) {
    if (StatusOf(path).kind == TFileKind::Regular)
        RemoveFile(path);
}

// Not held: a second writer of the same file is not told apart from a killed one here.
int HoldFile(const std::string&, const TFileIdentity&) {
    return -1;
}

void RemoveStaleFiles(const std::string&, const std::string&, size_t) {}

bool FollowLinkOnce(const std::string& path, std::string& next) {
    const std::filesystem::path current = WideText(path);
    std::error_code ec;
    if (!std::filesystem::is_symlink(current, ec))
        return false;
    const std::filesystem::path target = std::filesystem::read_symlink(current, ec);
    if (ec)
        return false;
    next = Utf8Text((target.is_absolute() ? target : current.parent_path() / target).wstring());
    return true;
}

bool MakeDirectories(const std::string& path) {
    if (path.empty())
        return false;
    std::error_code ec;
    std::filesystem::create_directories(WideText(path), ec);
    return IsDirectory(path);
}

std::string ParentDirectory(const std::string& path) {
    const std::string parent = Utf8Text(std::filesystem::path(WideText(path)).parent_path().wstring());
    return parent.empty() ? std::string(".") : parent;
}

std::string AbsolutePath(const std::string& path) {
    std::error_code ec;
    const std::filesystem::path p = std::filesystem::absolute(WideText(path), ec);
    if (ec)
        return path;
    return Utf8Text(p.lexically_normal().wstring());
}
