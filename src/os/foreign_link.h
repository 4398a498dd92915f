// Links others leave in shared folders such as /tmp, which a recording must not write through.
#pragma once

#include <string>

// Why an output must not be created or replaced through path, as a sentence naming it: path is
// (or leads through) a symbolic link in a folder that everyone may write to and only owners may
// delete from (sticky, as /tmp), and the link belongs neither to this user nor to the folder's
// owner. The kernel refuses to follow such links where fs.protected_symlinks is on; this check
// stands in where it is off. Empty when the path may be used.
std::string ForeignLinkProblem(const std::string& path);

// True when path is another user's regular file in a folder with the sticky bit that is not this
// user's either: only the owner of the file or of the folder may replace it there.
bool IsOthersInStickyFolder(const std::string& path);
