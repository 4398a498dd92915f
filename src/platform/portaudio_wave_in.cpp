#include "platform/portaudio_wave_in.h"

#include <dlfcn.h>
#include <portaudio.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <mutex>

namespace {

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A started stream that has not called back for this long has stopped delivering audio.
constexpr int64_t kSilentMs = 2000;
// The first audio of a fresh stream may come late.
constexpr int64_t kFirstDeliveryMs = 5000;
// Transfers per capture buffer. A transfer waits in the device until it is complete, so its
// size adds to what a killed process loses; two per buffer keep device and buffer together
// under 0.3 s at a few wake-ups a second, and a stop waits for at most one transfer.
constexpr unsigned long kTransfersPerBuffer = 2;

extern "C" void QuietAlsaHandler(const char*, int, const char*, int, const char*, ...) {}
extern "C" void QuietJackHandler(const char*) {}

// The sound libraries below PortAudio print their probing on standard error; a user should see
// only Quillwave's own messages. They are reached by name so the build needs no extra headers.
void SilenceSoundLibraries() {
    using AlsaHandler = void (*)(const char*, int, const char*, int, const char*, ...);
    using SetAlsaHandler = int (*)(AlsaHandler);
    using JackHandler = void (*)(const char*);
    using SetJackHandler = void (*)(JackHandler);
    if (auto set = reinterpret_cast<SetAlsaHandler>(dlsym(RTLD_DEFAULT, "snd_lib_error_set_handler"))) {
        set(&QuietAlsaHandler);
    }
    for (const char* name : {"jack_set_error_function", "jack_set_info_function"}) {
        if (auto set = reinterpret_cast<SetJackHandler>(dlsym(RTLD_DEFAULT, name)))
            set(&QuietJackHandler);
    }
    // Never start a JACK server just to look for devices.
    setenv("JACK_NO_START_SERVER", "1", 0);
}

// The sound libraries' plugins keep a few blocks until the process ends; in sanitizer builds
// those are not ours to report.
struct TForeignAllocations {
#if defined(__SANITIZE_ADDRESS__)
    TForeignAllocations() {
        __lsan_disable();
    }
    ~TForeignAllocations() {
        __lsan_enable();
    }
#else
    TForeignAllocations() {}  // user-provided, so a scoped instance is no unused variable
#endif
};

std::mutex& InitLock() {
    static std::mutex m;
    return m;
}

}  // namespace

struct TPortAudioCallback {
    static int Call(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo* time,
                    PaStreamCallbackFlags, void* userData) {
        auto* self = static_cast<TPortAudioWaveIn*>(userData);
        double first = 0.0;
        if (time != nullptr) {
            if (time->inputBufferAdcTime > 0.0) {
                first = time->inputBufferAdcTime;
            } else if (time->currentTime > 0.0) {
                first = time->currentTime - static_cast<double>(frames) / self->Format().samplesPerSec;
            }
        }
        return self->OnAudio(input, frames, first) ? paContinue : paComplete;
    }
};

TPortAudioWaveIn::~TPortAudioWaveIn() {
    Stop();
    Close();
}

bool TPortAudioWaveIn::Open(const TWaveFormat& format, TCallback callback, void* instance) {
    TForeignAllocations foreign;
    if (stream != nullptr || initialized)
        return false;
    if (!IsCapturableFormat(format)) {
        lastError = "Invalid sample format";
        return false;
    }
    {
        std::lock_guard<std::mutex> guard(InitLock());
        SilenceSoundLibraries();
        const PaError init = Pa_Initialize();
        if (init != paNoError) {
            lastError = Pa_GetErrorText(init);
            return false;
        }
        initialized = true;
    }
    device = Pa_GetDefaultInputDevice();
    if (device == paNoDevice) {
        lastError = Pa_GetErrorText(paDeviceUnavailable);
        Close();
        return false;
    }
    return OpenQueue(format, callback, instance);
}

bool TPortAudioWaveIn::OnAudio(const void* input, unsigned long frames, double firstSampleTime) {
    lastDelivery.store(NowMs(), std::memory_order_relaxed);
    delivered.store(true, std::memory_order_relaxed);
    if (ended)
        return false;
    unsigned long keep = frames;
    if (stopRequested.load(std::memory_order_acquire) && firstSampleTime > 0.0) {
        // Only what was captured up to the stop goes on; the rest of the transfer is later audio.
        const double span =
            (stopAt.load(std::memory_order_relaxed) - firstSampleTime) * Format().samplesPerSec;
        keep = span <= 0.0                           ? 0
               : span >= static_cast<double>(frames) ? frames
                                                     : static_cast<unsigned long>(std::lround(span));
        ended = keep < frames;
    }
    if (input != nullptr && keep > 0)
        Deliver(static_cast<const uint8_t*>(input), keep * Format().blockAlign);
    return !ended;
}

bool TPortAudioWaveIn::Start() {
    TForeignAllocations foreign;
    if (!initialized || stream != nullptr)
        return false;
    const TWaveFormat& format = Format();
    // Each transfer fills an exact part of a capture buffer, so a buffer goes on the moment its
    // last transfer lands: the device and the buffer together never hold more than one buffer.
    const unsigned long bufferFrames = NextBufferBytes() / format.blockAlign;
    transferFrames =
        bufferFrames >= kTransfersPerBuffer ? bufferFrames / kTransfersPerBuffer : format.samplesPerSec / 8;
    if (transferFrames == 0)
        transferFrames = 1;
    PaStreamParameters params{};
    params.device = device;
    params.channelCount = format.channels;
    params.sampleFormat = format.bitsPerSample == 16 ? paInt16 : paUInt8;
    // The device buffer holds two transfers, so a late wake-up never overruns it.
    params.suggestedLatency = 2.0 * static_cast<double>(transferFrames) / format.samplesPerSec;
    PaStream* s = nullptr;
    PaError err = Pa_OpenStream(&s, &params, nullptr, format.samplesPerSec, transferFrames, paNoFlag,
                                &TPortAudioCallback::Call, this);
    if (err != paNoError) {
        lastError = Pa_GetErrorText(err);
        transferFrames = 0;
        return false;
    }
    stream = s;
    startedAt = NowMs();
    delivered = false;
    stopRequested = false;
    ended = false;
    err = Pa_StartStream(s);
    if (err != paNoError) {
        lastError = Pa_GetErrorText(err);
        return false;
    }
    started = true;
    return true;
}

bool TPortAudioWaveIn::Stop() {
    if (stream == nullptr || !started)
        return true;
    started = false;
    auto* s = static_cast<PaStream*>(stream);
    // A stream whose server died would wait for audio that never comes.
    const bool alive = delivered && NowMs() - lastDelivery.load() < kSilentMs;
    if (!alive)
        return Pa_AbortStream(s) == paNoError;
    // The transfer in progress still arrives (at most one transfer later) and is cut at this
    // moment, so the recording ends where it was stopped.
    stopAt.store(Pa_GetStreamTime(s), std::memory_order_relaxed);
    stopRequested.store(true, std::memory_order_release);
    const PaError err = Pa_StopStream(s);
    return err == paNoError || err == paStreamIsStopped;
}

void TPortAudioWaveIn::Close() {
    TForeignAllocations foreign;
    if (stream != nullptr) {
        Pa_CloseStream(static_cast<PaStream*>(stream));
        stream = nullptr;
    }
    transferFrames = 0;
    CloseQueue();
    if (initialized) {
        std::lock_guard<std::mutex> guard(InitLock());
        Pa_Terminate();
        initialized = false;
    }
}

bool TPortAudioWaveIn::IsDelivering() {
    if (!started)
        return true;
    const int64_t now = NowMs();
    if (!delivered)
        return now - startedAt < kFirstDeliveryMs;
    return now - lastDelivery.load(std::memory_order_relaxed) < kSilentMs;
}

TWaveInFactory DefaultWaveInFactory() {
    return [] { return std::unique_ptr<TWaveInDevice>(new TPortAudioWaveIn); };
}
