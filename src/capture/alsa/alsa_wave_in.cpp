#include "capture/alsa/alsa_wave_in.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <utility>
#include <vector>

#include "capture/sound_libraries.h"

namespace {

using TClock = std::chrono::steady_clock;

// The device holds this many transfers, so a late wake-up of the driver thread loses nothing.
constexpr unsigned long kDeviceTransfers = 4;
// How long a stop waits beyond the audio still on its way before it gives up on a device.
constexpr auto kStopGrace = std::chrono::milliseconds(300);
// The most audio a stop waits for.
constexpr unsigned kMostStopWaitSeconds = 1;
// While stopping, how often the driver thread looks for the last audio.
constexpr int64_t kStopPollMs = 10;

snd_pcm_format_t SampleFormat(const TWaveFormat& format) {
    return format.bitsPerSample == 16 ? SND_PCM_FORMAT_S16_LE : SND_PCM_FORMAT_U8;
}

// Restricts hw to the format; on failure refusal names what the device refused.
int RestrictToFormat(const TAlsaLibrary* alsa, snd_pcm_t* pcm, snd_pcm_hw_params_t* hw,
                     const TWaveFormat& format, const char*& refusal) {
    refusal = "Invalid sample format";
    int err = alsa->pcm_hw_params_any(pcm, hw);
    if (err >= 0)
        err = alsa->pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED);
    if (err >= 0)
        err = alsa->pcm_hw_params_set_format(pcm, hw, SampleFormat(format));
    if (err < 0)
        return err;
    refusal = "Invalid number of channels";
    err = alsa->pcm_hw_params_set_channels(pcm, hw, format.channels);
    if (err < 0)
        return err;
    // The device converts to the rate asked for when its hardware runs at another.
    refusal = "Invalid sample rate";
    return alsa->pcm_hw_params_set_rate(pcm, hw, format.samplesPerSec, 0);
}

// One of ALSA's parameter blocks, zeroed, of the size only the loaded library knows (what its
// alloca macros do through the functions it exports).
template <class TBlock>
class TParamBlock {
  public:
    explicit TParamBlock(size_t size) : space(size) {}
    TBlock* Get() { return reinterpret_cast<TBlock*>(space.data()); }

  private:
    std::vector<unsigned char> space;
};

}  // namespace

TAlsaWaveIn::TAlsaWaveIn(std::string name, const TAlsaLibrary* (*loadLibrary)())
    : deviceName(std::move(name)), loadLibrary(loadLibrary) {}

TAlsaWaveIn::~TAlsaWaveIn() {
    Stop();
    Close();
}

bool TAlsaWaveIn::Fail(const char* what, int error) {
    lastError = what;
    if (error < 0) {
        lastError += ": ";
        lastError += alsa->strerror(error);
    }
    return false;
}

bool TAlsaWaveIn::Open(const TWaveFormat& format, TCallback callback, void* instance) {
    TForeignAllocations foreign;
    if (pcm != nullptr)
        return false;
    if (!IsCapturableFormat(format))
        return Fail("Invalid sample format", 0);
    // Without libasound no device can capture through it: the caller's fallback runs.
    alsa = loadLibrary();
    if (alsa == nullptr)
        return Fail(kAlsaLibraryMissing, 0);
    SilenceSoundLibraries();
    snd_pcm_t* p = nullptr;
    // Not blocking: a busy device fails at once instead of holding up the start.
    int err = alsa->pcm_open(&p, deviceName.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
    if (err < 0)
        return Fail("Device unavailable", err);
    pcm = p;
    TParamBlock<snd_pcm_hw_params_t> hw(alsa->pcm_hw_params_sizeof());
    const char* refusal = nullptr;
    err = RestrictToFormat(alsa, p, hw.Get(), format, refusal);
    if (err < 0) {
        Close();
        return Fail(refusal, err);
    }
    wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0) {
        Close();
        return Fail("Insufficient memory", 0);
    }
    return OpenQueue(format, callback, instance);
}

bool TAlsaWaveIn::Start() {
    TForeignAllocations foreign;
    if (pcm == nullptr || started)
        return false;
    const TWaveFormat& format = Format();
    snd_pcm_uframes_t period = TransferFramesFor(NextBufferBytes(), format);
    snd_pcm_uframes_t size = period * kDeviceTransfers;
    TParamBlock<snd_pcm_hw_params_t> hw(alsa->pcm_hw_params_sizeof());
    int dir = 0;
    const char* refusal = nullptr;
    int err = RestrictToFormat(alsa, pcm, hw.Get(), format, refusal);
    if (err >= 0)
        err = alsa->pcm_hw_params_set_period_size_near(pcm, hw.Get(), &period, &dir);
    if (err >= 0)
        err = alsa->pcm_hw_params_set_buffer_size_near(pcm, hw.Get(), &size);
    if (err >= 0)
        err = alsa->pcm_hw_params(pcm, hw.Get());
    if (err < 0)
        return Fail("Invalid device settings", err);
    // The driver thread wakes once per transfer, not whenever a little audio arrives.
    TParamBlock<snd_pcm_sw_params_t> sw(alsa->pcm_sw_params_sizeof());
    err = alsa->pcm_sw_params_current(pcm, sw.Get());
    if (err >= 0)
        err = alsa->pcm_sw_params_set_avail_min(pcm, sw.Get(), period);
    if (err >= 0)
        err = alsa->pcm_sw_params(pcm, sw.Get());
    if (err >= 0)
        err = alsa->pcm_prepare(pcm);
    const int count = err >= 0 ? alsa->pcm_poll_descriptors_count(pcm) : 0;
    if (err < 0 || count <= 0)
        return Fail("Invalid device settings", err);
    fds.assign(static_cast<size_t>(count) + 1, pollfd{});
    alsa->pcm_poll_descriptors(pcm, fds.data(), static_cast<unsigned>(count));
    fds.back() = pollfd{wakeFd, POLLIN, 0};
    transferFrames = period;
    transfer.assign(period * format.blockAlign, 0);
    framesRead = 0;
    overrun = false;
    clock.Start(format.samplesPerSec, 2 * period + format.samplesPerSec / 20);
    watch.Started();
    err = alsa->pcm_start(pcm);
    if (err < 0) {
        watch.Stopped();
        return Fail("Device unavailable", err);
    }
    try {
        driver = std::thread([this] { Capture(); });
    } catch (const std::system_error&) {
        alsa->pcm_drop(pcm);
        watch.Stopped();
        return Fail("Insufficient memory", 0);
    }
    started = true;
    return true;
}

bool TAlsaWaveIn::Recover(long error) {
    // An overrun or a suspend loses the audio in between; the recording goes on, and the clock
    // tells how much was lost once the device runs again.
    overrun = true;
    if (alsa->pcm_recover(pcm, static_cast<int>(error), 1) < 0)
        return false;
    return alsa->pcm_start(pcm) >= 0;
}

bool TAlsaWaveIn::ReadAvailable(uint64_t limit) {
    const unsigned frameBytes = Format().blockAlign;
    while (framesRead < limit) {
        const auto want =
            static_cast<snd_pcm_uframes_t>(std::min<uint64_t>(transferFrames, limit - framesRead));
        const snd_pcm_sframes_t got = alsa->pcm_readi(pcm, transfer.data(), want);
        if (got == -EAGAIN || got == 0) {
            NoteDrained(limit);
            return true;
        }
        if (got < 0) {
            if (!Recover(got))
                return false;
            continue;
        }
        framesRead += static_cast<uint64_t>(got);
        watch.Delivered();
        Deliver(transfer.data(), static_cast<size_t>(got) * frameBytes);
        if (static_cast<snd_pcm_uframes_t>(got) < want) {
            NoteDrained(limit);
            return true;
        }
    }
    return true;
}

void TAlsaWaveIn::NoteDrained(uint64_t limit) {
    // A stop reads to its end and no further: no gap is measured then.
    if (limit != UINT64_MAX)
        return;
    const TShortfall verdict = clock.Drained(SteadyNanoseconds(), framesRead, overrun);
    overrun = false;
    DeliverGap(verdict);
}

bool TAlsaWaveIn::RecoverState() {
    switch (alsa->pcm_state(pcm)) {
        case SND_PCM_STATE_RUNNING:
            return true;
        case SND_PCM_STATE_XRUN:
            return Recover(-EPIPE);
        case SND_PCM_STATE_SUSPENDED:
            return Recover(-ESTRPIPE);
        default:  // disconnected, or stopped by someone else
            return false;
    }
}

uint64_t TAlsaWaveIn::StopTarget() {
    // What the device captured up to now and has not handed over yet: what it holds and what is
    // still on its way from the hardware or the sound server.
    snd_pcm_sframes_t delay = 0;
    if (!watch.Recent() || alsa->pcm_delay(pcm, &delay) < 0 || delay < 0)
        return framesRead;
    // A stop never waits long, whatever a device claims to hold.
    const snd_pcm_sframes_t most =
        static_cast<snd_pcm_sframes_t>(Format().samplesPerSec) * kMostStopWaitSeconds;
    return framesRead + static_cast<uint64_t>(std::min(delay, most));
}

void TAlsaWaveIn::Capture() {
    const size_t deviceFds = fds.size() - 1;
    uint64_t limit = UINT64_MAX;
    TClock::time_point giveUpAt{};
    bool stopping = false;
    for (;;) {
        int timeoutMs = 1000;
        if (stopping) {
            // The device wakes the thread only for whole transfers; the last audio comes in less.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(giveUpAt - TClock::now());
            timeoutMs = static_cast<int>(std::clamp<int64_t>(left.count(), 0, kStopPollMs));
        }
        if (poll(fds.data(), fds.size(), timeoutMs) < 0 && errno != EINTR) {
            watch.Failed();
            break;
        }
        if (!stopping && (fds.back().revents & POLLIN) != 0) {
            uint64_t ignored = 0;
            (void)!read(wakeFd, &ignored, sizeof ignored);
            stopping = true;
            limit = StopTarget();
            const double pendingSeconds =
                static_cast<double>(limit - framesRead) / static_cast<double>(Format().samplesPerSec);
            giveUpAt =
                TClock::now() +
                std::chrono::duration_cast<TClock::duration>(std::chrono::duration<double>(pendingSeconds)) +
                kStopGrace;
        }
        unsigned short revents = 0;
        // A sound server that went away says so here, long before its silence would tell.
        const int checked =
            alsa->pcm_poll_descriptors_revents(pcm, fds.data(), static_cast<unsigned>(deviceFds), &revents);
        if (checked < 0 || ((revents & POLLERR) != 0 && !RecoverState())) {
            watch.Failed();
            break;
        }
        if ((revents & POLLIN) != 0 || stopping) {
            if (!ReadAvailable(limit)) {
                watch.Failed();
                break;
            }
        }
        if (stopping && (framesRead >= limit || TClock::now() >= giveUpAt))
            break;
    }
    alsa->pcm_drop(pcm);
}

bool TAlsaWaveIn::Stop() {
    if (!started)
        return true;
    started = false;
    const uint64_t one = 1;
    (void)!write(wakeFd, &one, sizeof one);
    if (driver.joinable())
        driver.join();
    watch.Stopped();
    return true;
}

void TAlsaWaveIn::Close() {
    Stop();  // the driver thread uses the device until it ends
    TForeignAllocations foreign;
    if (pcm != nullptr) {
        alsa->pcm_close(pcm);
        pcm = nullptr;
    }
    if (wakeFd >= 0) {
        close(wakeFd);
        wakeFd = -1;
    }
    transferFrames = 0;
    CloseQueue();
}

bool TAlsaWaveIn::IsDelivering() {
    return watch.IsDelivering();
}
