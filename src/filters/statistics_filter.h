// Notes the loudest sample of each piece of audio and passes the audio on unchanged.
#pragma once

#include <atomic>
#include <cstdint>

#include "filters/filter.h"

class TStatisticsFilter : public TPassthroughFilter {
  public:
    int CommandGet(const std::string& text, std::string& result) override;
    bool Open(int maxBlockBytes) override;
    void Process(const int16_t* samples, int byteCount) override;
    std::string GetDescription() override { return "Statistics"; }
    std::string GetId() override { return "STATS"; }
    std::string GetCopyright() override { return "Version 1.0"; }

    uint32_t Peak() const { return peak.load(std::memory_order_relaxed); }

  private:
    // Written once per piece by the encoder thread, read by commands on the user-interface thread.
    std::atomic<uint32_t> peak{0};
};

// The largest magnitude among count samples; |-32768| is 32768.
uint32_t PeakOf(const int16_t* samples, int count);
