// A capture device without hardware: a tone, silence or a PCM WAVE file, delivered at
// real-time pace on its own driver thread, or as fast as the consumer takes it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture/capture_clock.h"
#include "capture/queued_wave_in.h"
#include "io/wave_file_reader.h"

struct TSimulatedSource {
    enum class Kind { kTone, kSilence, kFile } kind = Kind::kTone;
    double frequency = 1000.0;
    double levelDbfs = -6.0;
    std::string path;
    // How long the source runs, in seconds of audio; 0 for ever (a file: to its end).
    double lengthSeconds = 0.0;
    // The fault switch: every overrunEverySeconds of audio the device loses overrunMs of it,
    // as an overrun of a real device does, and says so.
    double overrunEverySeconds = 0.0;
    double overrunMs = 0.0;
    // A stall of the program: every stallEverySeconds of audio the device stands still for
    // stallMs, as a stopped process does. Of what the source made meanwhile the first stallKeptMs
    // are kept, as a sound server keeps them, and handed over in pieces at the end; the rest is
    // lost and nobody says so: the device's clock has to find it.
    double stallEverySeconds = 0.0;
    double stallMs = 0.0;
    double stallKeptMs = 0.0;

    // "tone[:<Hz>[:<dBFS>]]", "silence" or "file:<path>", then optionally ",length=<seconds>",
    // ",overrun=<every-seconds>/<lost-ms>" and ",stall=<every-seconds>/<ms>[/<kept-ms>]"; false
    // for anything else.
    static bool Parse(const std::string& text, TSimulatedSource& source);
};

class TSimulatedInput : public TQueuedWaveIn {
  public:
    TSimulatedInput(TSimulatedSource source, bool fast);
    ~TSimulatedInput() override;

    bool Open(const TWaveFormat& format, TCallback callback, void* instance) override;
    bool Start() override;
    bool Stop() override;
    void Close() override;
    void SetFlowControl(std::function<bool()> canDeliver) override;

    // A finite input (a file) has been delivered completely.
    bool IsExhausted() const { return exhausted.load(); }
    TSimulatedSource::Kind Kind() const { return source.kind; }
    // Fast input only: holds still once the source has given `frame` frames (lost ones too), with
    // everything before that handed over, until held at a later frame; UINT64_MAX lets it run.
    void HoldAt(uint64_t frame);
    bool IsFast() const { return fast; }
    // The input ends by itself: a file, or a source of a given length.
    bool IsFinite() const { return source.kind == TSimulatedSource::Kind::kFile || source.lengthSeconds > 0; }

  private:
    void Run();
    // Fills count bytes of the source; returns fewer at the end of a file.
    size_t Generate(uint8_t* out, size_t count);
    // Frames the source gives before its next event (its end or an overrun).
    uint64_t FramesToNextEvent() const;
    // The fault switch: loses the source's next frames and tells the loss.
    void Overrun(uint8_t* scratch, size_t scratchBytes);
    // Stands still through a stall, keeping its first frames; false when stopped meanwhile.
    bool Stall(uint8_t* scratch, size_t scratchBytes, std::chrono::steady_clock::time_point& next);
    // Frames made so far, as nanoseconds of the source's own clock.
    int64_t SourceNanoseconds() const;
    // A piece has gone to the device: with stalls, the clock weighs it.
    void HandedOver(uint64_t frames);

    TSimulatedSource source;
    bool fast;
    std::unique_ptr<TWaveFileReader> reader;
    std::function<bool()> canDeliver;
    std::thread driver;
    std::mutex stateLock;
    std::condition_variable wake;
    bool running = false;
    std::atomic<bool> exhausted{false};
    double phase = 0.0;
    uint64_t framesMade = 0;    // of the source, lost ones too
    uint64_t lengthFrames = 0;  // 0: no end
    uint64_t overrunEvery = 0;  // frames; 0: no overruns
    uint64_t overrunFrames = 0;
    uint64_t nextOverrunAt = 0;
    uint64_t stallEvery = 0;  // frames; 0: no stalls
    uint64_t stallFrames = 0;
    uint64_t nextStallAt = 0;
    std::vector<uint8_t> kept;  // what the source made at the start of a stall, sized at Open
    size_t keptBytes = 0;       // of kept, filled by the last stall
    size_t keptHandedOver = 0;
    TCaptureClock clock;            // with stalls only: the driver thread finds their loss by it
    uint64_t framesHandedOver = 0;  // delivered, or told lost
    bool awaitingVerdict = false;   // the clock suspects a loss and waits for it to settle
    std::atomic<uint64_t> holdAt{UINT64_MAX};
    bool heldPartial = false;  // driver thread: the buffer before the hold has been handed over
};
