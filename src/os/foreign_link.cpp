/*
 * Refuses to follow symbolic links that another user placed in a sticky, world-writable folder,
 * and tells whether a regular file in a sticky folder belongs to someone else. ForeignLinkProblem
 * walks a chain of links one hop at a time through FollowLinkOnce, judging each link's owner
 * against its folder's; IsOthersInStickyFolder judges a single file.
 */
#include "os/foreign_link.h"

#include <sys/stat.h>
#include <unistd.h>

#include "os/atomic_file.h"
#include "os/file_calls.h"

std::string ForeignLinkProblem(const std::string& path) {
    std::string current = path;
    // A link to a link is checked at every step, as the kernel does; more steps than it allows
    // fail when the file is opened anyway.
    for (int hops = 0; hops < kMostLinkHops; ++hops) {
        struct stat link {};
        // A name that is not a link, or that lstat cannot read, ends the walk with no problem.
        if (::lstat(current.c_str(), &link) != 0 || !S_ISLNK(link.st_mode))
            return std::string();
        const std::string folder = ParentDirectory(current);
        struct stat shared {};
        // Foreign: the folder has both the sticky and the others-write bit, and the link is owned
        // neither by this user nor by the folder's owner.
        if (::stat(folder.c_str(), &shared) == 0 && (shared.st_mode & S_ISVTX) != 0 &&
            (shared.st_mode & S_IWOTH) != 0 && link.st_uid != ::geteuid() && link.st_uid != shared.st_uid) {
            std::string sentence = "Could not create \"";
            sentence += path;
            sentence += "\": it is a link that another user made in the shared folder \"";
            sentence += folder;
            sentence += "\", and such links are not followed.";
            return sentence;
        }
        // An unreadable link ends the walk with no problem; otherwise current now holds the next
        // name in the chain.
        if (!FollowLinkOnce(current, current))
            return std::string();
    }
    return std::string();
}

bool IsOthersInStickyFolder(const std::string& path) {
    struct stat file {};
    struct stat folder {};
    if (::stat(path.c_str(), &file) != 0 || !S_ISREG(file.st_mode) ||
        ::stat(ParentDirectory(path).c_str(), &folder) != 0 || (folder.st_mode & S_ISVTX) == 0)
        return false;
    const uid_t me = ::geteuid();
    // Root is never counted as a stranger, nor is the owner of the folder.
    return me != 0 && file.st_uid != me && folder.st_uid != me;
}
