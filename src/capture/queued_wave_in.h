// The buffer queue that every capture device shares: audio arrives in pieces of any size and
// fills the queued buffers in order; a full buffer goes back through the callback.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <vector>

#include "capture/capture_clock.h"
#include "capture/wave_in.h"

class TQueuedWaveIn : public TWaveInDevice {
  public:
    bool AddBuffer(TWaveHeader* header) override;
    bool Reset() override;
    void SetGapCallback(TGapCallback callback, void* instance) override;

  protected:
    // Sets up the queue for a new stream (called by Open of the device).
    bool OpenQueue(const TWaveFormat& format, TCallback callback, void* instance);
    void CloseQueue();
    // Copies audio into the queued buffers; returns the bytes taken (fewer when no buffer is
    // queued: that audio is lost, as on a device that runs out of buffers).
    size_t Deliver(const uint8_t* bytes, size_t count);
    // Hands back the partly filled buffer at once (the end of a finite input).
    void DeliverPartial();
    // The device lost frames: what the partly filled buffer holds goes on first, then the loss
    // is told.
    void DeliverGap(uint64_t frames);
    // The clock's verdict on all handed over so far: a suspected loss is marked where it began,
    // and its silence goes there once told, ahead of audio that arrived in the meantime.
    void DeliverGap(const TShortfall& verdict);
    const TWaveFormat& Format() const { return format; }
    bool HasQueuedBuffer();
    // Bytes of whole frames the next queued buffer takes, 0 when none is queued.
    size_t NextBufferBytes();

  private:
    void HandBack(TWaveHeader* header);
    void TellGap(TGapKind kind, uint64_t frames, uint64_t since);
    size_t PartialBytes();  // what the partly filled buffer holds

    std::mutex lock;
    std::vector<TWaveHeader*> queue;  // ring of queued buffers, sized once at Open
    size_t head = 0;
    size_t queued = 0;
    TWaveFormat format;
    TCallback callback = nullptr;
    void* instance = nullptr;
    TGapCallback gapCallback = nullptr;
    void* gapInstance = nullptr;
    bool marked = false;  // driver thread: a suspected loss waits for its verdict
};
