/*
 * Loads shared libraries on Linux by the Windows names the program asks for. The constructor maps
 * the name through LinuxLibraryName and tries the program's folder, then the install tree beside
 * it, then a bare name left to the dynamic linker. Every attempt goes through Open, which sets
 * handle and, on success, path; Symbol and the destructor then work on that handle.
 */
#include "os/dynamic_library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "core/text_util.h"

std::string LinuxLibraryName(const std::string& windowsName) {
    const std::string upper = UpperText(windowsName);
    if (upper == "LAME_ENC.DLL")
        return "liblame_enc.so";
    if (upper == "MACDLL.DLL")
        return "libmacdll.so";
    return windowsName;
}

std::string ProgramFolder() {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return ".";
    return exe.parent_path().string();
}

bool TDynamicLibrary::Open(const std::string& file) {
    // RTLD_NOW resolves every symbol during the load, so a missing dependency fails here rather
    // than at a later call; RTLD_LOCAL keeps the library's symbols out of libraries loaded later.
    handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle != nullptr)
        path = file;
    return handle != nullptr;
}

TDynamicLibrary::TDynamicLibrary(const std::string& windowsName) {
    const std::string file = LinuxLibraryName(windowsName);
    const std::string folder = ProgramFolder();
    // The program's own copies come before anything installed elsewhere on the system.
    const std::string candidates[] = {folder + "/" + file, folder + "/../lib/quillwave/" + file};
    std::error_code ec;
    for (const std::string& candidate : candidates) {
        if (!std::filesystem::exists(candidate, ec))
            continue;
        if (Open(candidate)) {
            // Normalised by text alone: "/opt/q/bin/../lib/quillwave/x.so" is kept as
            // "/opt/q/lib/quillwave/x.so".
            path = std::filesystem::path(candidate).lexically_normal().string();
            return;
        }
    }
    // When this fails too, handle stays null and path empty, which IsLoaded and Path report.
    Open(file);
}

std::unique_ptr<TDynamicLibrary> TDynamicLibrary::OpenSystem(const std::string& soname) {
    std::unique_ptr<TDynamicLibrary> library(new TDynamicLibrary());
    library->Open(soname);
    return library;
}

TDynamicLibrary::~TDynamicLibrary() {
    if (handle != nullptr)
        ::dlclose(handle);
}

void* TDynamicLibrary::Symbol(const char* name) const {
    if (handle == nullptr)
        return nullptr;
    return ::dlsym(handle, name);
}
