// The system's file calls that the output file, the atomic file and the label file make, one half
// for each system (file_calls.cpp, file_calls_win.cpp). Descriptors are the C runtime's on both.
// Calls answer 0 or an errno value unless said otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// A file as the file system knows it: two names for one file have the same identity.
struct TFileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool known = false;
    bool operator==(const TFileIdentity&) const = default;
};

// The identity of the file a path names, through links; unknown when it names nothing.
TFileIdentity IdentityOf(const std::string& path);

enum class TFileKind { None, Regular, Directory, Other };

struct TFileStatus {
    TFileKind kind = TFileKind::None;
    uint32_t mode = 0;  // what KeepMode gives a file that replaces this one
};

// What path names, through links.
TFileStatus StatusOf(const std::string& path);
// When path is a symbolic link: what it names (a relative target taken from its folder), and true.
bool FollowLinkOnce(const std::string& path, std::string& next);
// Links are followed at most this often, as the kernel does.
constexpr int kMostLinkHops = 40;
// Windows' device names (\\.\COM1): written as they are, never looked at as files.
bool IsDeviceName(const std::string& name);
// The characters that end a folder in a path.
extern const char kFolderSeparators[];
// Whether this user may write the existing file and replace it in its folder.
int ReplaceError(const std::string& path);
// An existing file marked read-only: no write permission for anyone, or Windows' read-only flag.
bool IsReadOnlyFile(const std::string& path);

// A new file, exclusively (EEXIST when the name is taken), open for reading and writing; -1 with
// errno set when it could not be made. Its name can be replaced while it is open.
int CreateExclusive(const std::string& path);
// An existing FIFO, device or stream name for writing, without waiting for a reader and never
// blocking; -1 with errno set.
int OpenSpecial(const std::string& name);
// An existing regular file, started empty, for writing; ESPIPE (errno) for anything else, which is
// refused without being opened in a way that could wait. -1 with errno set.
int OpenRegularTruncated(const std::string& path);
// A file for reading; -1 with errno set.
int OpenForReading(const std::string& path);
// An existing file for writing, kept as it is; -1 with errno set.
int OpenForWriting(const std::string& path);
// A plain file for reading, its size in size; -1 with the reason as a sentence's end in problem.
int OpenPlainFile(const std::string& path, uint64_t& size, std::string& problem);
int CloseDescriptor(int fd);

// One call's worth: the bytes written (at least 1), 0 for none, or -1 with errno set.
int64_t WriteSome(int fd, const void* data, size_t bytes);
int64_t WriteSomeAt(int fd, const void* data, size_t bytes, uint64_t offset);
// From the first piece on, as much as one call takes.
int64_t WriteSomeOfTwo(int fd, const void* first, size_t firstBytes, const void* second, size_t secondBytes);
int64_t ReadSome(int fd, void* data, size_t bytes);
// Waits until a non-seekable output takes bytes: 1, 0 after timeoutMs, -1 with errno set.
int WaitWritable(int fd, int timeoutMs);
bool IsSeekableDescriptor(int fd);
int64_t DescriptorSize(int fd);
bool TruncateDescriptor(int fd, uint64_t bytes);
// File systems that cannot sync lose nothing a kill would not: that is no error.
int SyncDescriptor(int fd);
int SyncByName(const std::string& path);
// The new name of a file reaches the disk with its folder.
void SyncFolder(const std::string& folder);
// True when the open file has lost its last name.
bool IsUnlinked(int fd);

// Gives path the mode (or attributes) of the file it will replace.
void KeepMode(const std::string& path, uint32_t mode);
// from takes the name to, replacing what is there.
int RenameReplacing(const std::string& from, const std::string& to);
bool RemoveFile(const std::string& path);
// Removes path only when it is a regular file (never through a link).
void RemoveRegularFile(const std::string& path);
// A lock on path that tells a later start the file is in use: a descriptor to close, or -1.
int HoldFile(const std::string& path, const TFileIdentity& identity);
// Removes this user's files in folder named prefix + digits hex digits that no running program
// holds and that are not fresh: what a killed recording left.
void RemoveStaleFiles(const std::string& folder, const std::string& prefix, size_t digits);

// Every byte through short writes and interrupted calls: 0, or the errno value of the failed write
// (ENOSPC when the system takes nothing).
int WriteAll(int fd, const void* data, size_t bytes);
int WriteAllAt(int fd, const void* data, size_t bytes, uint64_t offset);
int WriteAllOfTwo(int fd, const void* first, size_t firstBytes, const void* second, size_t secondBytes);
// Reads the first bytes of a file; false when it holds fewer.
bool ReadFileStart(const std::string& path, void* data, size_t bytes);
