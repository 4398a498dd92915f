// Run-time loading of the optional encoder libraries and of the system's sound libraries.
#pragma once

#include <memory>
#include <string>

// A shared library loaded by its Windows name: "LAME_ENC.DLL" is liblame_enc.so, "MACDll.dll" is
// libmacdll.so (the name compared without case). It is looked for in the program's own folder,
// then in ../lib/quillwave/ beside it (the install tree), then on the system's library path.
class TDynamicLibrary {
  public:
    explicit TDynamicLibrary(const std::string& windowsName);
    ~TDynamicLibrary();
    TDynamicLibrary(const TDynamicLibrary&) = delete;
    TDynamicLibrary& operator=(const TDynamicLibrary&) = delete;

    // A library of the system by its soname alone ("libpulse.so.0"), as the dynamic linker finds
    // it: a file of that name beside the program is not the system's.
    static std::unique_ptr<TDynamicLibrary> OpenSystem(const std::string& soname);

    bool IsLoaded() const { return handle != nullptr; }
    // The entry point, or null when the library is not loaded or has no such symbol.
    void* Symbol(const char* name) const;
    // The entry point as a function pointer of type T, or null.
    template <class T>
    T Entry(const char* name) const {
        return reinterpret_cast<T>(Symbol(name));
    }
    // Where the library was found; empty when it was not.
    const std::string& Path() const { return path; }

  private:
    TDynamicLibrary() = default;
    // Loads file as the platform's loader takes the name; true when it loaded.
    bool Open(const std::string& file);

    void* handle = nullptr;
    std::string path;
};

// The Linux file name for a Windows library name; other names are returned unchanged.
std::string LinuxLibraryName(const std::string& windowsName);
// The folder of the running program (from /proc/self/exe), without a trailing slash.
std::string ProgramFolder();
