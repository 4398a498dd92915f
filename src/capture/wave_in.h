// The capture device as the recorder uses it: open the default input for a PCM format with a
// completion callback on a driver thread, hand it buffers, start, stop, reset, close.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct TWaveFormat {
    uint16_t formatTag = 1;  // PCM
    uint16_t channels = 0;
    uint32_t samplesPerSec = 0;
    uint32_t avgBytesPerSec = 0;
    uint16_t blockAlign = 0;
    uint16_t bitsPerSample = 0;
    uint16_t extraSize = 0;
};

struct TWaveHeader {
    uint8_t* data = nullptr;
    int bufferLength = 0;
    int bytesRecorded = 0;
    intptr_t user = 0;
};

class TWaveInDevice {
  public:
    // Called on the driver's thread for every buffer the device hands back (full, or returned
    // by Reset with the bytes it holds). It may call AddBuffer.
    using TCallback = void (*)(void* instance, TWaveHeader* header);
    // Called on the driver's thread when the device lost audio (an overrun, a stall of the
    // program), or may have: how many sample frames, and where. Everything captured before the
    // place has been handed back first, so the gap falls where it happened.
    // since: the frames at the end of what has been handed back that came after the place.
    enum class TGapKind {
        kHere,    // frames were lost here (since is 0)
        kMark,    // audio may have been lost: what was handed back before the last since frames may
                  // go on, the rest waits for kAtMark
        kAtMark,  // frames (0: none after all) were lost since frames before the end
    };
    using TGapCallback = void (*)(void* instance, TGapKind kind, uint64_t frames, uint64_t since);

    virtual ~TWaveInDevice() = default;
    // False when the format is not supported or no device can be opened.
    virtual bool Open(const TWaveFormat& format, TCallback callback, void* instance) = 0;
    virtual bool AddBuffer(TWaveHeader* header) = 0;
    virtual bool Start() = 0;
    virtual bool Stop() = 0;
    // Hands every queued buffer back through the callback, the partly filled one first.
    virtual bool Reset() = 0;
    virtual void Close() = 0;
    // False once a started device has stopped delivering audio (its server died, say).
    virtual bool IsDelivering() { return true; }
    // After a failed Open or Start: a sentence naming the device and the reason, or empty
    // when the device has nothing to add to the general message.
    virtual std::string FailureText() const { return ""; }
    // Set before Open; a device that cannot tell its losses never calls it.
    virtual void SetGapCallback(TGapCallback callback, void* instance) {
        (void)callback;
        (void)instance;
    }
    // A device that can deliver faster than real time asks this before each buffer; it keeps
    // its own copy, hence the value parameter.
    // NOLINTNEXTLINE(performance-unnecessary-value-param)
    virtual void SetFlowControl(std::function<bool()> canDeliver) { (void)canDeliver; }
};

// Creates the capture device for each recording.
using TWaveInFactory = std::function<std::unique_ptr<TWaveInDevice>()>;

// True for the formats a capture device accepts: PCM, 8 or 16 bits, a rate and channels.
bool IsCapturableFormat(const TWaveFormat& format);
