/*
 * Captures from one PortAudio input device. Open initializes PortAudio and finds the device. Start
 * opens and starts a stream sized to the queue's next buffer. PortAudio's callback passes each
 * transfer to OnAudio, which counts frames, reports gaps and hands the bytes to the queue. Stop
 * either cuts the last transfer at the stream time it was called or aborts a silent stream. Close
 * releases the stream, the queue and PortAudio in that order.
 */
#include "capture/portaudio/portaudio_wave_in.h"

#include <cmath>
#include <mutex>

#include "capture/portaudio/portaudio_library.h"
#include "capture/sound_libraries.h"

namespace {

// PortAudio's initialization is process-wide, so every instance pairs Initialize and Terminate
// under this one lock.
std::mutex& InitLock() {
    static std::mutex m;
    return m;
}

}  // namespace

struct TPortAudioCallback {
    static int Call(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo* time,
                    PaStreamCallbackFlags flags, void* userData) {
        auto* self = static_cast<TPortAudioWaveIn*>(userData);
        // The first frame's stream time is the ADC time when the host gives one. Otherwise it is
        // the current time less the transfer's length: 1600 frames at 16000 Hz put it 0.1 s back.
        // A value of 0 means unknown.
        double first = 0.0;
        if (time != nullptr) {
            if (time->inputBufferAdcTime > 0.0) {
                first = time->inputBufferAdcTime;
            } else if (time->currentTime > 0.0) {
                first = time->currentTime - static_cast<double>(frames) / self->Format().samplesPerSec;
            }
        }
        // paComplete, once OnAudio has ended the recording, lets PortAudio finish the stream.
        return self->OnAudio(input, frames, first, (flags & paInputOverflow) != 0) ? paContinue : paComplete;
    }
};

// Stop comes before Close so that a running stream is stopped before it is closed.
TPortAudioWaveIn::~TPortAudioWaveIn() {
    Stop();
    Close();
}

bool TPortAudioWaveIn::Open(const TWaveFormat& format, TCallback callback, void* instance) {
    TForeignAllocations foreign;
    // A second Open on an open instance is refused; Close must come first.
    if (stream != nullptr || initialized)
        return false;
    if (!IsCapturableFormat(format)) {
        lastError = "Invalid sample format";
        return false;
    }
    pa = PortAudioLibrary();
    if (pa == nullptr) {
        lastError = kPortAudioLibraryMissing;
        return false;
    }
    {
        std::lock_guard<std::mutex> guard(InitLock());
        SilenceSoundLibraries();
        const PaError init = pa->Initialize();
        if (init != paNoError) {
            lastError = pa->GetErrorText(init);
            return false;
        }
        initialized = true;
    }
    // An empty name takes PortAudio's default input. Otherwise the first input-capable device
    // whose name matches exactly is used.
    device = deviceName.empty() ? pa->GetDefaultInputDevice() : paNoDevice;
    for (int i = 0; !deviceName.empty() && i < pa->GetDeviceCount(); ++i) {
        const PaDeviceInfo* info = pa->GetDeviceInfo(i);
        if (info != nullptr && info->maxInputChannels > 0 && info->name != nullptr &&
            deviceName == info->name) {
            device = i;
            break;
        }
    }
    // Close undoes the initialization, so a failed Open leaves no Terminate owed.
    if (device == paNoDevice) {
        lastError = pa->GetErrorText(paDeviceUnavailable);
        Close();
        return false;
    }
    // Only the queue opens here; the stream waits for Start, which needs the buffer size.
    return OpenQueue(format, callback, instance);
}

bool TPortAudioWaveIn::OnAudio(const void* input, unsigned long frames, double firstSampleTime,
                               bool overflow) {
    // Every callback counts as a delivery, even after the end, so the watch sees the stream alive.
    watch.Delivered();
    if (ended)
        return false;
    // This is the running total since Start, which the clock gets together with the current time.
    framesDelivered += frames;
    // No gaps are reported once a stop is requested.
    if (!stopRequested.load(std::memory_order_acquire)) {
        // A transfer comes when it is complete, so all captured so far is in hand; a loss fell
        // before this transfer and goes into the recording ahead of it.
        DeliverGap(clock.Drained(SteadyNanoseconds(), framesDelivered, overflow));
    }
    unsigned long keep = frames;
    // Without a first-sample time the whole transfer is kept, and it does not end the stream.
    if (stopRequested.load(std::memory_order_acquire) && firstSampleTime > 0.0) {
        // Only what was captured up to the stop goes on; the rest of the transfer is later audio.
        const double span =
            (stopAt.load(std::memory_order_relaxed) - firstSampleTime) * Format().samplesPerSec;
        // For example, a stop at 10.05 s with the first sample at 10.00 s at 16000 Hz gives a span
        // of 800, so a 1600-frame transfer keeps 800 frames and ends the stream. A span of 0 or
        // less keeps nothing. A span at or past the transfer keeps all of it.
        keep = span <= 0.0                           ? 0
               : span >= static_cast<double>(frames) ? frames
                                                     : static_cast<unsigned long>(std::lround(span));
        // Once ended is set, later callbacks deliver nothing and return false.
        ended = keep < frames;
    }
    // The byte count is frames times blockAlign: 800 frames of 16-bit stereo are 3200 bytes.
    if (input != nullptr && keep > 0)
        Deliver(static_cast<const uint8_t*>(input), keep * Format().blockAlign);
    return !ended;
}

bool TPortAudioWaveIn::Start() {
    TForeignAllocations foreign;
    if (!initialized || stream != nullptr)
        return false;
    const TWaveFormat& format = Format();
    // Each transfer is half the next buffer: 32000 bytes of 16-bit mono (blockAlign 2) make 16000
    // frames, so 8000 frames per transfer.
    transferFrames = TransferFramesFor(NextBufferBytes(), format);
    PaStreamParameters params{};
    params.device = device;
    params.channelCount = format.channels;
    // 16-bit samples are opened as signed 16-bit and every other width as unsigned 8-bit.
    params.sampleFormat = format.bitsPerSample == 16 ? paInt16 : paUInt8;
    // The device buffer holds two transfers, so a late wake-up never overruns it.
    params.suggestedLatency = 2.0 * static_cast<double>(transferFrames) / format.samplesPerSec;
    PaStream* s = nullptr;
    PaError err = pa->OpenStream(&s, &params, nullptr, format.samplesPerSec, transferFrames, paNoFlag,
                                 &TPortAudioCallback::Call, this);
    if (err != paNoError) {
        lastError = pa->GetErrorText(err);
        // transferFrames returns to 0 while no stream is open.
        transferFrames = 0;
        return false;
    }
    stream = s;
    // The counters, clock and watch are reset before StartStream, as the callback may run as soon
    // as the stream starts.
    framesDelivered = 0;
    // With 8000-frame transfers at 16000 Hz the second argument is 3 × 8000 + 800 = 24800 frames.
    clock.Start(format.samplesPerSec, 3 * transferFrames + format.samplesPerSec / 20);
    watch.Started();
    stopRequested = false;
    ended = false;
    err = pa->StartStream(s);
    // The stream stays open with started false, so Close still releases it.
    if (err != paNoError) {
        lastError = pa->GetErrorText(err);
        watch.Stopped();
        return false;
    }
    started = true;
    return true;
}

bool TPortAudioWaveIn::Stop() {
    // Stopping a stream that never started counts as success.
    if (stream == nullptr || !started)
        return true;
    started = false;
    auto* s = static_cast<PaStream*>(stream);
    // Recent is read before Stopped marks the watch as no longer running.
    const bool alive = watch.Recent();
    watch.Stopped();
    if (!alive)
        return pa->AbortStream(s) == paNoError;
    // The transfer in progress still arrives (at most one transfer later) and is cut at this
    // moment, so the recording ends where it was stopped.
    stopAt.store(pa->GetStreamTime(s), std::memory_order_relaxed);
    // stopAt is stored before the release store of stopRequested. The callback's acquire load that
    // sees the request therefore also sees the time.
    stopRequested.store(true, std::memory_order_release);
    const PaError err = pa->StopStream(s);
    // A stream that has already stopped, as after the callback returned paComplete, is no failure.
    return err == paNoError || err == paStreamIsStopped;
}

void TPortAudioWaveIn::Close() {
    TForeignAllocations foreign;
    if (stream != nullptr) {
        pa->CloseStream(static_cast<PaStream*>(stream));
        stream = nullptr;
    }
    transferFrames = 0;
    CloseQueue();
    // Terminate runs only after an Open that initialized, which keeps the pairs balanced.
    if (initialized) {
        std::lock_guard<std::mutex> guard(InitLock());
        pa->Terminate();
        initialized = false;
    }
}

// A stream that is not running counts as delivering.
bool TPortAudioWaveIn::IsDelivering() {
    return watch.IsDelivering();
}
