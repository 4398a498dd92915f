// The capture callback's share of the work: one WriteBlock of a 48000-byte block while the
// encoder thread is busy with a block of its own.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "engine/encoder_thread.h"
#include "filters/filter_bank.h"

namespace {

// Encodes for as long as the benchmark runs.
class TBusyBank : public TFilterBank {
  public:
    bool Open(TConverter*, const std::string&) override { return true; }
    bool Close() override { return true; }
    int Flush() override { return 0; }
    int Process(const int16_t*, int byteCount) override {
        while (busy.load())
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        return byteCount;
    }
    bool SwitchFile(const std::string&) override { return true; }
    void setInputFormat(const TSampleFormat& f) override { format = f; }
    TSampleFormat* getInputFormat() override { return &format; }

    std::atomic<bool> busy{true};
    TSampleFormat format{48000, 16, 2};
};

void BM_WriteBlock(benchmark::State& state) {
    TBusyBank bank;
    TEncoderThread thread(true, &bank, 64, 48000);
    thread.Resume();
    std::vector<int16_t> block(24000, 1234);
    for (auto _ : state)
        thread.WriteBlock(block.data(), 48000);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 48000);
    bank.busy = false;
    thread.Terminate();
    thread.WaitFor(5000);
}
BENCHMARK(BM_WriteBlock);

}  // namespace

BENCHMARK_MAIN();
