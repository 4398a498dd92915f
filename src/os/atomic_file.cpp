/*
 * POSIX side of replacing and reading files. A file is replaced by writing a fresh temporary
 * beside it, syncing it and renaming it over the target. Settings files are read whole only when
 * they are plain files under a size bound. The descriptor calls come from file_calls.h.
 */
#include "os/atomic_file.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "os/file_calls.h"
#include "os/temporary_name.h"

namespace {

// Whole mebibytes print as MiB and other bounds as bytes: 1048576 gives "1 MiB" and 1500000 gives
// "1500000 bytes".
std::string TooLarge(size_t maxBytes) {
    if (maxBytes >= (size_t{1} << 20) && maxBytes % (size_t{1} << 20) == 0)
        return "it is larger than " + std::to_string(maxBytes >> 20) + " MiB.";
    return "it is larger than " + std::to_string(maxBytes) + " bytes.";
}

// A new file beside target that nobody else has, opened for writing, its name in name; the
// umask applies. -1 when none could be made.
int CreateTemporaryBeside(const std::string& target, std::string& name) {
    // Only a name already taken (EEXIST) leads to another try; any other failure returns at once.
    for (int tries = 0; tries < 100; ++tries) {
        name = TemporaryNameFor(target);
        const int fd = CreateExclusive(name);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

// A plain file of at most maxBytes opened for reading, or -1 with why in problem.
int OpenSmallPlainFile(const std::string& path, size_t maxBytes, std::string& problem) {
    uint64_t size = 0;
    const int fd = OpenPlainFile(path, size, problem);
    if (fd >= 0 && size > maxBytes) {
        problem = TooLarge(maxBytes);
        CloseDescriptor(fd);
        return -1;
    }
    return fd;
}

}  // namespace

bool WriteFileAtomically(const std::string& path, const std::string& contents) {
    if (path.empty())
        return false;
    // Dotfiles kept elsewhere and linked in stay linked: the file the link names is replaced.
    const std::string target = LinkTarget(path);
    const TFileStatus old = StatusOf(target);
    if (old.kind != TFileKind::None && old.kind != TFileKind::Regular)
        return false;
    std::string temporary;
    const int fd = CreateTemporaryBeside(target, temporary);
    if (fd < 0)
        return false;
    // The temporary takes the old file's mode before it gets the contents and the name.
    if (old.kind == TFileKind::Regular)
        KeepMode(temporary, old.mode);
    bool ok = WriteAll(fd, contents.data(), contents.size()) == 0 && SyncDescriptor(fd) == 0;
    // Close runs even after a failed write or sync, and a failed close also fails the call.
    ok = CloseDescriptor(fd) == 0 && ok;
    ok = ok && RenameReplacing(temporary, target) == 0;
    if (!ok) {
        // On any failure only the temporary is removed; the target is untouched because the rename
        // never took place.
        RemoveFile(temporary);
        return false;
    }
    // Syncing the folder makes the rename itself last through a crash.
    SyncFolder(FolderOf(AbsolutePath(target)));
    return true;
}

std::string SettingsFileProblem(const std::string& path, size_t maxBytes) {
    std::string problem;
    const int fd = OpenSmallPlainFile(path, maxBytes, problem);
    if (fd >= 0)
        CloseDescriptor(fd);
    // An empty result means the file is readable; otherwise the file's name goes in front of the
    // reason.
    return problem.empty() ? problem : "Could not read \"" + path + "\": " + problem;
}

bool ReadWholeFile(const std::string& path, std::string& contents, std::string* problem, size_t maxBytes) {
    contents.clear();
    const auto fail = [&](const std::string& why) {
        if (problem != nullptr)
            *problem = "Could not read \"" + path + "\": " + why;
        contents.clear();
        return false;
    };
    std::string why;
    const int fd = OpenSmallPlainFile(path, maxBytes, why);
    if (fd < 0)
        return fail(why);
    struct TClose {
        int fd;
        ~TClose() { CloseDescriptor(fd); }
    } closer{fd};
    char buffer[65536];
    for (;;) {
        const int64_t n = ReadSome(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(std::string(std::strerror(errno)) + ".");
        if (n == 0)
            return true;
        // A file that grows while it is read is cut at the same bound.
        if (contents.size() + static_cast<size_t>(n) > maxBytes)
            return fail(TooLarge(maxBytes));
        contents.append(buffer, static_cast<size_t>(n));
    }
}

std::string LinkTarget(const std::string& path) {
    std::string current = path;
    // Follows one link per pass until a name is no link or the hop limit is reached, and returns
    // the last name reached.
    for (int hops = 0; hops < kMostLinkHops && FollowLinkOnce(current, current); ++hops) {
    }
    return current;
}

bool FileExists(const std::string& path) {
    return StatusOf(path).kind != TFileKind::None;
}

bool IsDirectory(const std::string& path) {
    return StatusOf(path).kind == TFileKind::Directory;
}
