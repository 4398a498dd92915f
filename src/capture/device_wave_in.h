// What the backends of a real capture device share: how big a transfer is, when a started
// device counts as having stopped delivering audio, and what they tell about themselves.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>

#include "capture/queued_wave_in.h"

class TDeviceWaveIn : public TQueuedWaveIn {
  public:
    // The backend's own words for why the last Open or Start failed ("Device unavailable", ...).
    virtual const char* LastError() const = 0;
    // Frames the device hands over per transfer while the stream runs.
    virtual unsigned long TransferFrames() const = 0;
};

// Transfers per capture buffer. A transfer waits in the device until it is complete, so its
// size adds to what a killed process loses; two per buffer keep device and buffer together
// under 0.3 s at a few wake-ups a second, and a stop waits for at most one transfer.
constexpr unsigned long kTransfersPerBuffer = 2;

// Each transfer fills an exact part of a capture buffer, so a buffer goes on the moment its
// last transfer lands.
inline unsigned long TransferFramesFor(size_t bufferBytes, const TWaveFormat& format) {
    const unsigned long bufferFrames = bufferBytes / format.blockAlign;
    const unsigned long frames =
        bufferFrames >= kTransfersPerBuffer ? bufferFrames / kTransfersPerBuffer : format.samplesPerSec / 8;
    return frames == 0 ? 1 : frames;
}

// Noted by the driver thread at every transfer, asked by the recorder's thread.
class TDeliveryWatch {
  public:
    void Started() {
        startedAt.store(NowMs(), std::memory_order_relaxed);
        delivered.store(false, std::memory_order_relaxed);
        failed.store(false, std::memory_order_relaxed);
        lastAsked.store(0, std::memory_order_relaxed);
        resumedAt.store(0, std::memory_order_relaxed);
        running.store(true, std::memory_order_release);
    }
    void Stopped() { running.store(false, std::memory_order_release); }
    void Delivered() {
        lastDelivery.store(NowMs(), std::memory_order_relaxed);
        delivered.store(true, std::memory_order_relaxed);
    }
    // The device said it is gone; no need to wait for the silence.
    void Failed() { failed.store(true, std::memory_order_relaxed); }
    // Whether audio came recently: a stream whose server died would be waited for in vain.
    bool Recent() const {
        return delivered.load(std::memory_order_relaxed) && !failed.load(std::memory_order_relaxed) &&
               NowMs() - lastDelivery.load(std::memory_order_relaxed) < kSilentMs;
    }
    // Asked regularly by the recording's owner. When the asking itself paused for long, the
    // whole program was stopped (a signal, a suspend, a starved machine): the device gets the
    // full watch again from now, so a stall of the program is not taken for a lost device.
    bool IsDelivering() {
        const int64_t now = NowMs();
        const int64_t asked = lastAsked.exchange(now, std::memory_order_relaxed);
        if (asked != 0 && now - asked > kStallMs)
            resumedAt.store(now, std::memory_order_relaxed);
        if (!running.load(std::memory_order_acquire))
            return true;
        if (failed.load(std::memory_order_relaxed))
            return false;
        const int64_t resumed = resumedAt.load(std::memory_order_relaxed);
        if (!delivered.load(std::memory_order_relaxed))
            return now - std::max(startedAt.load(std::memory_order_relaxed), resumed) < kFirstDeliveryMs;
        return now - std::max(lastDelivery.load(std::memory_order_relaxed), resumed) < kSilentMs;
    }

  private:
    // A started stream that has not delivered for this long has stopped delivering audio.
    static constexpr int64_t kSilentMs = 2000;
    // The first audio of a fresh stream may come late.
    static constexpr int64_t kFirstDeliveryMs = 5000;
    // Longer than any owner waits between two questions while the program runs.
    static constexpr int64_t kStallMs = 1000;

    static int64_t NowMs() {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    std::atomic<bool> running{false};
    std::atomic<bool> delivered{false};
    std::atomic<bool> failed{false};
    std::atomic<int64_t> lastDelivery{0};  // steady clock, in milliseconds
    std::atomic<int64_t> startedAt{0};
    std::atomic<int64_t> lastAsked{0};
    std::atomic<int64_t> resumedAt{0};
};
