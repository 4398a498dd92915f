// Saving settings with many keys or values: the registry hive and the INI file, each written
// whole and changed by one value in a large file. The time should grow with the size, not its
// square (100,000 keys in well under a second).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "settings/ini_file.h"
#include "settings/registry_hive.h"

namespace {

const char kKey[] = "SOFTWARE\\Brassmoor\\Quillwave\\Bench";

class TBenchDir {
  public:
    TBenchDir() {
        std::string pattern = std::filesystem::temp_directory_path().string() + "/settings-bench-XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr)
            path = pattern;
    }
    ~TBenchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    TBenchDir(const TBenchDir&) = delete;
    TBenchDir& operator=(const TBenchDir&) = delete;
    std::string File(const std::string& name) const { return path + "/" + name; }

  private:
    std::string path;
};

RegistryHive::Value Dword(uint32_t v) {
    RegistryHive::Value value;
    value.type = RegistryHive::kDword;
    value.data = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                  static_cast<uint8_t>(v >> 24)};
    return value;
}

std::string KeyPath(int64_t i) {
    return std::string(kKey) + "\\Key" + std::to_string(i);
}

// A hive file with count keys, each holding one value.
void WriteHive(const std::string& file, int64_t count) {
    std::filesystem::remove(file);
    RegistryHive hive(file);
    for (int64_t i = 0; i < count; ++i)
        hive.SetValue(KeyPath(i), "Value", Dword(static_cast<uint32_t>(i)));
    hive.Save();
}

// count keys in a process's view, saved to a file that does not exist yet.
void BM_HiveSaveManyKeys(benchmark::State& state) {
    const TBenchDir dir;
    const std::string file = dir.File("registry.reg");
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove(file);
        state.ResumeTiming();
        RegistryHive hive(file);
        for (int64_t i = 0; i < state.range(0); ++i)
            hive.SetValue(KeyPath(i), "Value", Dword(static_cast<uint32_t>(i)));
        if (!hive.Save())
            state.SkipWithError("the save failed");
    }
}
BENCHMARK(BM_HiveSaveManyKeys)->Arg(20000)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond);

// count values in one key.
void BM_HiveSaveManyValues(benchmark::State& state) {
    const TBenchDir dir;
    const std::string file = dir.File("registry.reg");
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove(file);
        state.ResumeTiming();
        RegistryHive hive(file);
        for (int64_t i = 0; i < state.range(0); ++i)
            hive.SetValue(kKey, "Value" + std::to_string(i), Dword(static_cast<uint32_t>(i)));
        if (!hive.Save())
            state.SkipWithError("the save failed");
    }
}
BENCHMARK(BM_HiveSaveManyValues)->Arg(20000)->Arg(50000)->Unit(benchmark::kMillisecond);

// Another process changes one value of a file with count keys: read, merge, write.
void BM_HiveChangeOneValue(benchmark::State& state) {
    const TBenchDir dir;
    const std::string file = dir.File("registry.reg");
    WriteHive(file, state.range(0));
    uint32_t round = 0;
    for (auto _ : state) {
        RegistryHive hive(file);
        hive.SetValue(KeyPath(state.range(0) / 2), "Value", Dword(++round));
        if (!hive.Save())
            state.SkipWithError("the save failed");
    }
}
BENCHMARK(BM_HiveChangeOneValue)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond);

// count keys written into one section of an INI file (1 MiB at most: 50,000 short lines).
void BM_IniWriteManyKeys(benchmark::State& state) {
    const TBenchDir dir;
    const std::string file = dir.File("preset.qwp");
    for (auto _ : state) {
        IniFile ini(file, IniFile::Start::kEmpty);
        for (int64_t i = 0; i < state.range(0); ++i)
            ini.WriteString("Settings", "Key" + std::to_string(i), "1");
        ini.Save();
    }
}
BENCHMARK(BM_IniWriteManyKeys)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);

// count sections of one key each, written in turn.
void BM_IniWriteManySections(benchmark::State& state) {
    const TBenchDir dir;
    const std::string file = dir.File("preset.qwp");
    for (auto _ : state) {
        IniFile ini(file, IniFile::Start::kEmpty);
        for (int64_t i = 0; i < state.range(0); ++i)
            ini.WriteString("S" + std::to_string(i), "Key", "1");
        ini.Save();
    }
}
BENCHMARK(BM_IniWriteManySections)->Arg(5000)->Arg(30000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
