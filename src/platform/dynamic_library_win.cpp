#include <windows.h>

#include "platform/dynamic_library.h"
#include "platform/wide_text_win.h"

// On Windows the libraries carry the names the program asks for.
std::string LinuxLibraryName(const std::string& windowsName) {
    return windowsName;
}

std::string ProgramFolder() {
    std::wstring exe(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size()));
        if (n == 0)
            return ".";
        if (n < exe.size()) {
            exe.resize(n);
            break;
        }
        exe.resize(exe.size() * 2);
    }
    const size_t slash = exe.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::string(".") : Utf8Text(exe.substr(0, slash));
}

TDynamicLibrary::TDynamicLibrary(const std::string& windowsName) {
    // A library in the program's own folder first, never one that happens to lie in the
    // current directory; a name with a folder is taken as it stands.
    const bool hasFolder = windowsName.find_first_of("\\/") != std::string::npos;
    const std::string candidate = hasFolder ? windowsName : ProgramFolder() + "\\" + windowsName;
    HMODULE module = ::LoadLibraryExW(WideText(candidate).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module != nullptr) {
        path = candidate;
    } else if (!hasFolder) {
        module = ::LoadLibraryExW(WideText(windowsName).c_str(), nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
        if (module != nullptr)
            path = windowsName;
    }
    handle = module;
}

TDynamicLibrary::~TDynamicLibrary() {
    if (handle != nullptr)
        ::FreeLibrary(static_cast<HMODULE>(handle));
}

void* TDynamicLibrary::Symbol(const char* name) const {
    if (handle == nullptr)
        return nullptr;
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(handle), name));
}
