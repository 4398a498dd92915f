#include "os/foreign_link.h"

// Windows has no sticky shared folders where others plant links for us to follow: every user
// has a temporary folder of their own, and creating symbolic links takes a privilege.
std::string ForeignLinkProblem(const std::string&) {
    return "";
}

bool IsOthersInStickyFolder(const std::string&) {
    return false;
}
