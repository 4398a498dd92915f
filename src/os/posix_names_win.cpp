/*
 * Defines glibc's program_invocation_short_name for Windows, computed once during static
 * initialization from the executable's path.
 */
#include <windows.h>

#include <string>

#include "os/posix_names_win.h"

namespace {

std::string ShortName() {
    char path[MAX_PATH] = {};
    const DWORD n = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string name(path, n);
    const size_t slash = name.find_last_of("\\/");
    if (slash != std::string::npos)
        name.erase(0, slash + 1);
    // Compared without regard to case; a name that is only ".exe" is kept whole.
    if (name.size() > 4 && _stricmp(name.c_str() + name.size() - 4, ".exe") == 0)
        name.resize(name.size() - 4);
    return name.empty() ? std::string("quillwave") : name;
}

const std::string shortName = ShortName();

}  // namespace

const char* program_invocation_short_name = shortName.c_str();
