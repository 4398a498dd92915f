// Keeps a fixed set of buffers circulating through the capture device and hands every filled
// one to a data callback; pausing discards audio without stopping the device.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "capture/wave_in.h"
#include "core/sample_format.h"

class TRecorder {
  public:
    using TDataCallback = void (*)(void* context, const uint8_t* data, int byteCount);
    // The device lost byteCount bytes of audio between the blocks around this call (kHere), may
    // have lost some sinceBytes before the end of what it handed over (kMark), or lost byteCount
    // there (kAtMark; 0: none). See TWaveInDevice::TGapKind.
    using TGapKind = TWaveInDevice::TGapKind;
    using TGapCallback = void (*)(void* context, TGapKind kind, int64_t byteCount, int64_t sinceBytes);

    TRecorder(const TSampleFormat& format, int bufferCount, int bufferBytes,
              std::unique_ptr<TWaveInDevice> device);
    ~TRecorder();
    TRecorder(const TRecorder&) = delete;
    TRecorder& operator=(const TRecorder&) = delete;

    bool Start();
    void Stop();
    bool SetPaused(bool value);
    void SetOnData(TDataCallback callback, void* context) {
        onData = callback;
        onDataContext = context;
    }

    void SetOnGap(TGapCallback callback, void* context) {
        onGap = callback;
        onGapContext = context;
    }

    int BufferCount() const { return bufferCount; }
    int BufferBytes() const { return bufferBytes; }
    bool IsPaused() const { return paused.load(); }
    TWaveInDevice& Device() { return *device; }

  private:
    static void DeviceCallback(void* instance, TWaveHeader* header);
    static void DeviceGap(void* instance, TGapKind kind, uint64_t frames, uint64_t since);
    void QueueNext();

    TSampleFormat format;
    std::unique_ptr<TWaveInDevice> device;
    int bufferBytes;
    int bufferCount;
    int nextBuffer = 0;
    std::unique_ptr<std::unique_ptr<uint8_t[]>[]> buffers;
    std::unique_ptr<TWaveHeader[]> headers;
    std::atomic<bool> closed{true};
    std::atomic<bool> stopping{false};
    std::atomic<bool> paused{false};
    TDataCallback onData = nullptr;
    void* onDataContext = nullptr;
    TGapCallback onGap = nullptr;
    void* onGapContext = nullptr;
};

// The longest a capture buffer is: 48000 bytes hold 272 ms of 44.1 kHz 16-bit stereo, but
// seconds of a slow format.
constexpr int kMaxBufferMs = 300;
// The bytes of one capture buffer: whole frames, at most `bytes` and at most kMaxBufferMs.
int CaptureBufferBytes(const TSampleFormat& format, int bytes);

// The device format for a sample format: PCM, block alignment (Channels x BitsPerSample) / 8.
TWaveFormat DeviceFormat(const TSampleFormat& format);
