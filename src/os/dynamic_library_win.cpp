#include <windows.h>

#include "os/dynamic_library.h"
#include "os/wide_text_win.h"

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

bool TDynamicLibrary::Open(const std::string& file) {
    // A name with a folder is taken as it stands, with its own folder searched for what it
    // needs; a bare name never from the current directory.
    const bool hasFolder = file.find_first_of("\\/") != std::string::npos;
    const DWORD flags = hasFolder ? LOAD_WITH_ALTERED_SEARCH_PATH : LOAD_LIBRARY_SEARCH_DEFAULT_DIRS;
    HMODULE module = ::LoadLibraryExW(WideText(file).c_str(), nullptr, flags);
    handle = module;
    if (module != nullptr)
        path = file;
    return module != nullptr;
}

TDynamicLibrary::TDynamicLibrary(const std::string& windowsName) {
    // A library in the program's own folder first, never one that happens to lie in the
    // current directory; a name with a folder is taken as it stands.
    const bool hasFolder = windowsName.find_first_of("\\/") != std::string::npos;
    if (!Open(hasFolder ? windowsName : ProgramFolder() + "\\" + windowsName) && !hasFolder)
        Open(windowsName);
}

std::unique_ptr<TDynamicLibrary> TDynamicLibrary::OpenSystem(const std::string& soname) {
    std::unique_ptr<TDynamicLibrary> library(new TDynamicLibrary());
    // Windows' own folder only, not the program's.
    HMODULE module = ::LoadLibraryExW(WideText(soname).c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    library->handle = module;
    if (module != nullptr)
        library->path = soname;
    return library;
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
