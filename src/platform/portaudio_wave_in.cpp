#include "platform/portaudio_wave_in.h"

#include <dlfcn.h>
#include <portaudio.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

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
    static int Call(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
                    PaStreamCallbackFlags, void* userData) {
        static_cast<TPortAudioWaveIn*>(userData)->OnAudio(input, frames);
        return paContinue;
    }
};

TPortAudioWaveIn::~TPortAudioWaveIn() {
    Stop();
    Close();
}

bool TPortAudioWaveIn::Open(const TWaveFormat& format, TCallback callback, void* instance) {
    TForeignAllocations foreign;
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
    const PaDeviceIndex device = Pa_GetDefaultInputDevice();
    if (device == paNoDevice) {
        lastError = Pa_GetErrorText(paDeviceUnavailable);
        Close();
        return false;
    }
    PaStreamParameters params{};
    params.device = device;
    params.channelCount = format.channels;
    params.sampleFormat = format.bitsPerSample == 16 ? paInt16 : paUInt8;
    params.suggestedLatency = Pa_GetDeviceInfo(device)->defaultLowInputLatency;
    // Frames per buffer left to the host: the queue fills our own buffers, so a stop can hand
    // back the partly filled one.
    PaStream* s = nullptr;
    const PaError err =
        Pa_OpenStream(&s, &params, nullptr, format.samplesPerSec, paFramesPerBufferUnspecified, paNoFlag,
                      &TPortAudioCallback::Call, this);
    if (err != paNoError) {
        lastError = Pa_GetErrorText(err);
        Close();
        return false;
    }
    stream = s;
    return OpenQueue(format, callback, instance);
}

void TPortAudioWaveIn::OnAudio(const void* input, unsigned long frames) {
    lastDelivery.store(NowMs(), std::memory_order_relaxed);
    delivered.store(true, std::memory_order_relaxed);
    if (input != nullptr)
        Deliver(static_cast<const uint8_t*>(input), frames * Format().blockAlign);
}

bool TPortAudioWaveIn::Start() {
    if (stream == nullptr)
        return false;
    startedAt = NowMs();
    delivered = false;
    if (Pa_StartStream(static_cast<PaStream*>(stream)) != paNoError)
        return false;
    started = true;
    return true;
}

bool TPortAudioWaveIn::Stop() {
    if (stream == nullptr || !started)
        return true;
    started = false;
    // A stream whose server died would wait for audio that never comes.
    const bool alive = delivered && NowMs() - lastDelivery.load() < kSilentMs;
    const PaError err = alive ? Pa_StopStream(static_cast<PaStream*>(stream))
                              : Pa_AbortStream(static_cast<PaStream*>(stream));
    return err == paNoError;
}

void TPortAudioWaveIn::Close() {
    TForeignAllocations foreign;
    if (stream != nullptr) {
        Pa_CloseStream(static_cast<PaStream*>(stream));
        stream = nullptr;
    }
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
