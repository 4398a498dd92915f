// A source of the sound server (PulseAudio, or PipeWire through its PulseAudio interface): a
// microphone, a line input, or the monitor of an output. The server converts to the format
// asked for; the audio arrives a transfer at a time on the session's event thread.
// A named source is kept: the server may not move its stream to another source, and a stream
// that is moved, suspended or ended by the server all the same counts as a lost device. The
// default source (no name) follows the server's default.
#pragma once

#include <pulse/pulseaudio.h>

#include <string>

#include "capture/capture_clock.h"
#include "capture/device_wave_in.h"
#include "capture/pulse/pulse_session.h"

class TPulseWaveIn : public TDeviceWaveIn {
  public:
    // source: the server's name of the source; empty for the server's default source.
    explicit TPulseWaveIn(std::string source);
    ~TPulseWaveIn() override;
    TPulseWaveIn(const TPulseWaveIn&) = delete;
    TPulseWaveIn& operator=(const TPulseWaveIn&) = delete;

    // Connects to the server and makes sure the source is there; the stream starts at Start,
    // when the size of the queued buffers is known.
    bool Open(const TWaveFormat& format, TCallback callback, void* instance) override;
    bool Start() override;
    // Waits for the audio captured up to now (at most one transfer), then ends the stream.
    bool Stop() override;
    void Close() override;
    bool IsDelivering() override { return watch.IsDelivering(); }

    const char* LastError() const override { return lastError.c_str(); }
    unsigned long TransferFrames() const override { return transferFrames; }
    // Open failed because no sound server runs.
    bool NoServer() const { return noServer; }
    // Open failed because the server has no source of that name.
    bool NoSource() const { return noSource; }

  private:
    static void StreamState(pa_stream* s, void* self);
    static void Readable(pa_stream* s, size_t bytes, void* self);
    static void Overflow(pa_stream* s, void* self);
    static void Moved(pa_stream* s, void* self);
    static void Suspended(pa_stream* s, void* self);
    // Event thread: the source is gone for this recording; nothing more of the stream is kept.
    void Lost();
    static void SourceFound(pa_context* c, const pa_source_info* info, int eol, void* self);
    bool Fail(const std::string& what);
    void EndStream();

    std::string source;
    TPulseSession session;
    pa_stream* stream = nullptr;
    unsigned long transferFrames = 0;
    bool started = false;
    bool noServer = false;
    bool noSource = false;
    // Event thread, under the session's lock.
    bool stopping = false;
    bool deliveredSinceStop = false;
    bool lost = false;
    int lookup = 0;  // source lookup: 0 waiting, 1 found, -1 not there
    TDeliveryWatch watch;
    // The session's event thread only.
    uint64_t framesRead = 0;
    bool overflow = false;
    TCaptureClock clock;
    std::string lastError;
};
