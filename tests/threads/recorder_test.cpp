#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "capture/queued_wave_in.h"
#include "engine/recorder.h"

namespace {

// A device the test feeds by hand.
class TManualDevice : public TQueuedWaveIn {
  public:
    bool Open(const TWaveFormat& f, TCallback callback, void* instance) override {
        ++opens;
        opened = f;
        return openResult && OpenQueue(f, callback, instance);
    }
    bool Start() override { return startResult; }
    bool Stop() override {
        ++stops;
        return true;
    }
    void Close() override {
        ++closes;
        CloseQueue();
    }
    size_t Feed(const std::vector<uint8_t>& bytes) { return Deliver(bytes.data(), bytes.size()); }
    void Lose(uint64_t frames) { DeliverGap(frames); }
    void Judge(const TShortfall& verdict) { DeliverGap(verdict); }

    TWaveFormat opened;
    bool openResult = true;
    bool startResult = true;
    int opens = 0;
    int stops = 0;
    int closes = 0;
};

struct Delivery {
    // Bytes of audio; "-" and the bytes of a gap here; "mark" and the bytes that may follow a
    // loss; "@", the bytes lost and, after a slash, how many bytes before the end.
    std::vector<std::string> events;
    std::vector<int> sizes;
    std::vector<uint8_t> firstBytes;
};

void OnData(void* context, const uint8_t* data, int byteCount) {
    auto* d = static_cast<Delivery*>(context);
    d->events.push_back(std::to_string(byteCount));
    d->sizes.push_back(byteCount);
    d->firstBytes.push_back(byteCount > 0 ? data[0] : 0);
}

void OnGap(void* context, TRecorder::TGapKind kind, int64_t byteCount, int64_t sinceBytes) {
    auto* d = static_cast<Delivery*>(context);
    switch (kind) {
        case TRecorder::TGapKind::kHere:
            d->events.push_back("-" + std::to_string(byteCount));
            break;
        case TRecorder::TGapKind::kMark:
            d->events.push_back("mark" + std::to_string(sinceBytes));
            break;
        case TRecorder::TGapKind::kAtMark:
            d->events.push_back("@" + std::to_string(byteCount) + "/" + std::to_string(sinceBytes));
            break;
    }
}

struct Fixture {
    explicit Fixture(int buffers, int bytes = 400, TSampleFormat format = {48000, 16, 2}) {
        auto d = std::make_unique<TManualDevice>();
        device = d.get();
        recorder = std::make_unique<TRecorder>(format, buffers, bytes, std::move(d));
        recorder->SetOnData(&OnData, &delivery);
        recorder->SetOnGap(&OnGap, &delivery);
    }
    TManualDevice* device;
    std::unique_ptr<TRecorder> recorder;
    Delivery delivery;
};

std::vector<uint8_t> Bytes(size_t n, uint8_t value) {
    return std::vector<uint8_t>(n, value);
}

TEST(Recorder, UsesAtLeastThreeBuffersAndKeepsAllButOneQueued) {
    Fixture two(2);
    EXPECT_EQ(two.recorder->BufferCount(), 3);
    Fixture four(4, 400);
    ASSERT_TRUE(four.recorder->Start());
    // Three buffers of 400 bytes are queued: 1200 bytes fit before the device runs dry...
    EXPECT_EQ(four.device->Feed(Bytes(2000, 1)), 2000u);  // ...but each full one is replaced at once
    EXPECT_EQ(four.delivery.sizes, (std::vector<int>{400, 400, 400, 400, 400}));
    four.recorder->Stop();
}

TEST(Recorder, ACaptureBufferHoldsAtMostAFewHundredMilliseconds) {
    // Audio waits in a buffer until it is full; a slow format gets smaller buffers of whole frames.
    const struct {
        TSampleFormat format;
        int asked;
        int expected;
    } cases[] = {
        {{44100, 16, 2}, 48000, 48000},  // 272 ms
        {{48000, 16, 2}, 48000, 48000},  // 250 ms
        {{22050, 16, 1}, 48000, 13230},  // 300 ms instead of 1.09 s
        {{8000, 16, 1}, 48000, 4800},    // 300 ms instead of 3 s
        {{11025, 16, 2}, 48000, 13228},  // whole frames
        {{8000, 16, 1}, 400, 400},       // smaller than asked is kept
        {{0, 0, 0}, 400, 400},           // no format: refused later by Start
    };
    for (const auto& c : cases) {
        Fixture f(4, c.asked, c.format);
        EXPECT_EQ(f.recorder->BufferBytes(), c.expected) << c.format.Rate << " Hz, " << c.format.Channels;
    }
    Fixture slow(4, 48000, {8000, 16, 1});
    ASSERT_TRUE(slow.recorder->Start());
    slow.device->Feed(Bytes(10000, 1));
    EXPECT_EQ(slow.delivery.sizes, (std::vector<int>{4800, 4800}));
    slow.recorder->Stop();
}

TEST(Recorder, OpensTheDeviceWithThePcmFormat) {
    Fixture f(4, 400, {48000, 16, 2});
    ASSERT_TRUE(f.recorder->Start());
    EXPECT_EQ(f.device->opened.formatTag, 1);
    EXPECT_EQ(f.device->opened.blockAlign, 4);
    EXPECT_EQ(f.device->opened.avgBytesPerSec, 192000u);
    EXPECT_EQ(f.device->opened.extraSize, 0);
    EXPECT_FALSE(f.recorder->Start());  // already running
    EXPECT_EQ(f.device->opens, 1);
    f.recorder->Stop();
}

TEST(Recorder, StopDeliversThePartialBufferAndClosesTheDevice) {
    Fixture f(4, 400);
    ASSERT_TRUE(f.recorder->Start());
    f.device->Feed(Bytes(400, 1));
    f.device->Feed(Bytes(100, 2));
    f.recorder->Stop();
    // The partly filled buffer first, then the empty ones still queued.
    EXPECT_EQ(f.delivery.sizes, (std::vector<int>{400, 100, 0, 0}));
    EXPECT_EQ(f.delivery.firstBytes[1], 2);
    EXPECT_EQ(f.device->stops, 1);
    EXPECT_EQ(f.device->closes, 1);
    f.recorder->Stop();  // closed: nothing happens
    EXPECT_EQ(f.device->stops, 1);
}

TEST(Recorder, StopOnARecorderNeverStartedDoesNothing) {
    Fixture f(4);
    f.recorder->Stop();
    EXPECT_EQ(f.device->stops, 0);
}

TEST(Recorder, PausingDiscardsAudioAndStopClearsIt) {
    Fixture f(4, 400);
    ASSERT_TRUE(f.recorder->Start());
    f.recorder->SetPaused(true);
    f.device->Feed(Bytes(1000, 1));
    EXPECT_TRUE(f.delivery.sizes.empty());
    f.recorder->SetPaused(false);
    f.device->Feed(Bytes(400, 2));
    EXPECT_EQ(f.delivery.sizes.size(), 1u);
    f.recorder->SetPaused(true);
    f.recorder->Stop();
    EXPECT_EQ(f.delivery.sizes.size(), 1u);
    EXPECT_FALSE(f.recorder->IsPaused());
}

TEST(Recorder, RefusedOpenOrStartLeavesItClosed) {
    Fixture f(4);
    f.device->openResult = false;
    EXPECT_FALSE(f.recorder->Start());
    f.device->openResult = true;
    f.device->startResult = false;
    EXPECT_FALSE(f.recorder->Start());
    EXPECT_EQ(f.device->closes, 1);
    Fixture zero(4, 400, {0, 0, 0});
    EXPECT_FALSE(zero.recorder->Start());
    EXPECT_EQ(zero.device->opens, 0);
}

TEST(Recorder, AGapComesAfterTheAudioBeforeItAndIsDroppedWhilePaused) {
    Fixture f(4, 400, {48000, 16, 2});
    ASSERT_TRUE(f.recorder->Start());
    f.device->Feed(Bytes(500, 1));
    f.device->Lose(1000);  // frames: 4000 bytes
    f.device->Feed(Bytes(400, 2));
    f.recorder->SetPaused(true);
    f.device->Lose(10);  // nothing is recorded while paused, so nothing of it was lost
    f.recorder->SetPaused(false);
    f.device->Lose(0);  // no gap at all
    f.recorder->Stop();
    EXPECT_EQ(f.delivery.events, (std::vector<std::string>{"400", "100", "-4000", "400", "0", "0", "0"}));
}

TEST(Recorder, ASuspectedLossIsMarkedWhereItBeganAndToldThereLater) {
    Fixture f(4, 400, {48000, 16, 2});
    ASSERT_TRUE(f.recorder->Start());
    f.device->Feed(Bytes(500, 1));
    f.device->Judge({0, true, true, 0});  // the partly filled buffer goes on before the mark
    f.device->Feed(Bytes(450, 2));
    // 20 frames came since the loss, 12 of them wait in the partly filled buffer.
    f.device->Judge({0, false, true, 20});
    f.device->Feed(Bytes(400, 3));
    // Told: what the device holds goes on first, then where the loss lies behind the end.
    f.device->Judge({
        1000,
        false,
        false,
        30,
    });
    f.device->Judge({0, false, false, 0});  // nothing marked, nothing to resolve
    // Cleared, and a loss while paused: the mark is resolved all the same, with nothing lost.
    f.device->Judge({0, true, true, 0});
    f.device->Judge({0, false, false, 0});
    f.device->Judge({0, true, true, 0});
    f.recorder->SetPaused(true);
    f.device->Judge({700, false, false, 5});
    f.recorder->SetPaused(false);
    // A loss told without a mark before it falls where it is told.
    f.device->Judge({300, false, false, 0});
    EXPECT_EQ(f.delivery.events,
              (std::vector<std::string>{"400", "100", "mark0", "400", "mark32", "400", "50", "@4000/120",
                                        "mark0", "@0/0", "mark0", "@0/20", "-1200"}));
    f.recorder->Stop();
}

// The driver's thread hands buffers back while the owner opens and closes the device: the
// callback it calls is read under the lock that guards it (ThreadSanitizer checks).
TEST(QueuedWaveIn, BuffersGoBackWhileTheDeviceIsReopened) {
    TManualDevice device;
    const TWaveFormat format{1, 1, 8000, 16000, 2, 16, 0};
    std::atomic<int> handedBack{0};
    const TWaveInDevice::TCallback count = [](void* instance, TWaveHeader*) {
        static_cast<std::atomic<int>*>(instance)->fetch_add(1);
    };
    ASSERT_TRUE(device.Open(format, count, &handedBack));
    std::atomic<bool> done{false};
    std::thread driver([&] {
        uint8_t bytes[4] = {};
        TWaveHeader header;
        header.data = bytes;
        header.bufferLength = sizeof bytes;
        while (!done.load()) {
            if (device.AddBuffer(&header))
                device.Reset();
        }
    });
    for (int reopened = 0; reopened < 200 || handedBack.load() < 200; ++reopened) {
        device.Close();
        device.Open(format, count, &handedBack);
    }
    done = true;
    driver.join();
    EXPECT_GE(handedBack.load(), 200);
}

}  // namespace
