#include "os/library_loader.h"

#include <mutex>

TLibraryLoader::TLibraryLoader(std::initializer_list<const char*> sonames) {
    for (const char* soname : sonames) {
        libraries.push_back(TDynamicLibrary::OpenSystem(soname));
        complete = complete && libraries.back()->IsLoaded();
    }
    // Nothing named is nothing loaded, not a table that is complete.
    if (libraries.empty()) {
        complete = false;
        return;
    }
    first = libraries.front().get();
}

void* TLibraryLoader::Symbol(const char* name) const {
    for (const auto& library : libraries) {
        if (void* entry = library->Symbol(name))
            return entry;
    }
    return nullptr;
}

bool TLibraryLoader::Finish() {
    if (!complete)
        return false;
    // Never freed, so never closed: reachable still when the process ends.
    static std::mutex lock;
    static auto* const kept = new std::vector<std::unique_ptr<TDynamicLibrary>>();
    const std::lock_guard<std::mutex> guard(lock);
    for (auto& library : libraries)
        kept->push_back(std::move(library));
    return true;
}
