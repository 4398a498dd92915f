// A capture device without hardware: a tone, silence or a PCM WAVE file, delivered at
// real-time pace on its own driver thread, or as fast as the consumer takes it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/queued_wave_in.h"
#include "platform/wave_file_reader.h"

struct TSimulatedSource {
    enum class Kind { kTone, kSilence, kFile } kind = Kind::kTone;
    double frequency = 1000.0;
    double levelDbfs = -6.0;
    std::string path;

    // "tone[:<Hz>[:<dBFS>]]", "silence" or "file:<path>"; false for anything else.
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

  private:
    void Run();
    // Fills count bytes of the source; returns fewer at the end of a file.
    size_t Generate(uint8_t* out, size_t count);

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
};
