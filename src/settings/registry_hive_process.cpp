#include <memory>
#include <mutex>

#include "settings/registry_hive.h"

// The process's hive, on every system: made on first use, or given by UseFileForProcess.
namespace {

std::unique_ptr<RegistryHive>& ProcessHive() {
    static std::unique_ptr<RegistryHive> hive;
    return hive;
}

std::mutex& ProcessHiveLock() {
    static std::mutex m;
    return m;
}

}  // namespace

RegistryHive& RegistryHive::Instance() {
    std::lock_guard<std::mutex> guard(ProcessHiveLock());
    auto& hive = ProcessHive();
    if (!hive)
        hive = std::make_unique<RegistryHive>(DefaultFilePath());
    return *hive;
}

void RegistryHive::UseFileForProcess(const std::string& path) {
    std::lock_guard<std::mutex> guard(ProcessHiveLock());
    ProcessHive() = std::make_unique<RegistryHive>(path);
}
