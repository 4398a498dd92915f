// What fills every table of functions loaded at run time: the system libraries opened by their
// sonames, then each function looked up by its name.
#pragma once

#include <initializer_list>
#include <memory>
#include <vector>

#include "os/dynamic_library.h"

class TLibraryLoader {
  public:
    // Opens the libraries in order; a missing one, or none named, leaves the loader incomplete.
    explicit TLibraryLoader(std::initializer_list<const char*> sonames);

    // Sets entry to the function of that name from the first library that has it, or to null.
    template <class T>
    void Find(T& entry, const char* name) {
        entry = reinterpret_cast<T>(Symbol(name));
        complete = complete && entry != nullptr;
    }
    // True when every library loaded and every function was found; the libraries then stay
    // loaded until the process ends, as their functions (and threads some of them start) may
    // outlive any owner. A table short of one function is as good as none: no call can find a
    // null entry.
    bool Finish();
    // The first library, to reach what it brought along; only after Finish returned true.
    const TDynamicLibrary& First() const { return *first; }

  private:
    void* Symbol(const char* name) const;

    std::vector<std::unique_ptr<TDynamicLibrary>> libraries;
    // Outlives the loader once kept by Finish.
    const TDynamicLibrary* first = nullptr;
    bool complete = true;
};
