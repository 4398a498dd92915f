/*
 * Imitates a capture device: a driver thread makes a tone, silence or a file's audio and feeds it
 * into the shared buffer queue. It either runs paced in real time, one 10 ms piece per period, or
 * in fast mode as fast as the consumer takes it. Options add a length, overruns that drop audio
 * and tell a gap on the spot, and stalls whose shortfall the clock judges from source time and
 * frames handed over. Open turns the options into frames and must precede Start.
 */
#include "capture/simulated_input.h"

#include "core/little_endian.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Audio is made in pieces of 10 ms, so a stop finds a partly filled buffer like a real device.
constexpr int kPiecesPerSecond = 100;

// Accepts a text only if it is a number right to its end and finite: "2.5" and "1e3" pass, while
// "2s", "inf" and "nan" fail.
bool ParseNumber(const std::string& text, double& value) {
    if (text.empty())
        return false;
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return end == text.c_str() + text.size() && std::isfinite(value);
}

}  // namespace

// Takes the options at the end of text, each ",name=value"; a file's name may hold commas
// itself, so only known names count.
bool ParseOptions(std::string& text, TSimulatedSource& source) {
    // Options are peeled off from the right, so when a name repeats, the leftmost one is parsed
    // last and wins: "tone,length=5,length=2" keeps 5. The first suffix that is not a known option
    // ends the scan and stays in text, comma and all.
    for (;;) {
        const size_t comma = text.rfind(',');
        if (comma == std::string::npos)
            return true;
        const std::string option = text.substr(comma + 1);
        if (option.rfind("length=", 0) == 0) {
            if (!ParseNumber(option.substr(7), source.lengthSeconds) || source.lengthSeconds <= 0)
                return false;
        } else if (option.rfind("overrun=", 0) == 0) {
            const std::string value = option.substr(8);
            const size_t slash = value.find('/');
            if (slash == std::string::npos ||
                !ParseNumber(value.substr(0, slash), source.overrunEverySeconds) ||
                !ParseNumber(value.substr(slash + 1), source.overrunMs) || source.overrunEverySeconds <= 0 ||
                source.overrunMs <= 0) {
                return false;
            }
        } else if (option.rfind("stall=", 0) == 0) {
            // <every-seconds>/<ms>[/<kept-ms>]
            const std::string value = option.substr(6);
            const size_t first = value.find('/');
            const size_t second = first == std::string::npos ? first : value.find('/', first + 1);
            // Without a second slash nothing is kept: "stall=5/200" keeps 0 ms and
            // "stall=5/200/50" keeps 50. The kept part may not exceed the stall itself.
            const std::string kept = second == std::string::npos ? "0" : value.substr(second + 1);
            if (first == std::string::npos ||
                !ParseNumber(value.substr(0, first), source.stallEverySeconds) ||
                !ParseNumber(
                    value.substr(first + 1, second == std::string::npos ? second : second - first - 1),
                    source.stallMs) ||
                !ParseNumber(kept, source.stallKeptMs) || source.stallEverySeconds <= 0 ||
                source.stallMs <= 0 || source.stallKeptMs < 0 || source.stallKeptMs > source.stallMs) {
                return false;
            }
        } else {
            return true;
        }
        text.resize(comma);
    }
}

bool TSimulatedSource::Parse(const std::string& whole, TSimulatedSource& source) {
    source = TSimulatedSource();
    std::string text = whole;
    TSimulatedSource options;
    if (!ParseOptions(text, options))
        return false;
    source.lengthSeconds = options.lengthSeconds;
    source.overrunEverySeconds = options.overrunEverySeconds;
    source.overrunMs = options.overrunMs;
    source.stallEverySeconds = options.stallEverySeconds;
    source.stallMs = options.stallMs;
    source.stallKeptMs = options.stallKeptMs;
    if (text == "silence") {
        source.kind = Kind::kSilence;
        return true;
    }
    // The path keeps any commas that did not read as options: "file:a,b.wav,length=1" gives the
    // path a,b.wav and one second.
    if (text.rfind("file:", 0) == 0) {
        source.kind = Kind::kFile;
        source.path = text.substr(5);
        return !source.path.empty();
    }
    if (text != "tone" && text.rfind("tone:", 0) != 0)
        return false;
    source.kind = Kind::kTone;
    if (text == "tone")
        return true;
    // The form is tone:<frequency>[:<level dBFS>]. "tone:440:-6" gives 440 Hz at -6 dBFS, and a
    // level above 0 is refused.
    const std::string rest = text.substr(5);
    const size_t colon = rest.find(':');
    if (!ParseNumber(rest.substr(0, colon), source.frequency) || source.frequency <= 0)
        return false;
    if (colon != std::string::npos &&
        (!ParseNumber(rest.substr(colon + 1), source.levelDbfs) || source.levelDbfs > 0)) {
        return false;
    }
    return true;
}

TSimulatedInput::TSimulatedInput(TSimulatedSource s, bool f) : source(std::move(s)), fast(f) {}

TSimulatedInput::~TSimulatedInput() {
    Stop();
    Close();
}

bool TSimulatedInput::Open(const TWaveFormat& format, TCallback callback, void* instance) {
    if (!IsCapturableFormat(format))
        return false;
    if (source.kind == TSimulatedSource::Kind::kFile) {
        reader = std::make_unique<TWaveFileReader>();
        std::string error;
        if (!reader->Open(source.path, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            reader.reset();
            return false;
        }
        // The file must match the recording's rate, channels and bits exactly, because Generate
        // copies its bytes into the buffers as they are.
        if (reader->Rate() != format.samplesPerSec || reader->Channels() != format.channels ||
            reader->Bits() != format.bitsPerSample) {
            std::fprintf(
                stderr,
                "The file %s holds %u Hz, %u-bit, %u-channel audio, but the recording is %u Hz, %u-bit, "
                "%u-channel.\n",
                source.path.c_str(), reader->Rate(), reader->Bits(), reader->Channels(), format.samplesPerSec,
                format.bitsPerSample, format.channels);
            reader.reset();
            return false;
        }
    }
    exhausted = false;
    phase = 0.0;
    framesMade = 0;
    const double rate = format.samplesPerSec;
    // Seconds become frames by rounding: at 48000 Hz, overrun=2/30 gives a 1440-frame overrun
    // every 96000 frames. The default length of 0 leaves lengthFrames at 0, which Generate treats
    // as no end.
    lengthFrames = static_cast<uint64_t>(std::llround(source.lengthSeconds * rate));
    overrunEvery = static_cast<uint64_t>(std::llround(source.overrunEverySeconds * rate));
    overrunFrames = static_cast<uint64_t>(std::llround(source.overrunMs * rate / 1000.0));
    nextOverrunAt = overrunEvery;
    stallEvery = static_cast<uint64_t>(std::llround(source.stallEverySeconds * rate));
    stallFrames = static_cast<uint64_t>(std::llround(source.stallMs * rate / 1000.0));
    nextStallAt = stallEvery;
    kept.assign(static_cast<size_t>(std::llround(source.stallKeptMs * rate / 1000.0)) * format.blockAlign, 0);
    keptBytes = keptHandedOver = 0;
    framesHandedOver = 0;
    // As the backends measure: a few transfers (here pieces of 10 ms) of jitter are no loss.
    const uint64_t pieceFrames = std::max<uint64_t>(1, format.samplesPerSec / kPiecesPerSecond);
    // The second argument is two pieces plus 50 ms: 2 × 480 + 2400 = 3360 frames at 48000 Hz.
    clock.Start(format.samplesPerSec, 2 * pieceFrames + format.samplesPerSec / 20);
    awaitingVerdict = false;
    return OpenQueue(format, callback, instance);
}

void TSimulatedInput::SetFlowControl(std::function<bool()> f) {
    canDeliver = std::move(f);
}

bool TSimulatedInput::Start() {
    std::lock_guard<std::mutex> guard(stateLock);
    if (running)
        return false;
    running = true;
    driver = std::thread([this] { Run(); });
    return true;
}

bool TSimulatedInput::Stop() {
    {
        std::lock_guard<std::mutex> guard(stateLock);
        running = false;
    }
    wake.notify_all();
    if (driver.joinable())
        driver.join();
    return true;
}

void TSimulatedInput::Close() {
    reader.reset();
    CloseQueue();
}

void TSimulatedInput::HoldAt(uint64_t frame) {
    {
        std::lock_guard<std::mutex> guard(stateLock);
        // Only fast mode reads the hold; the paced loop stores it and never stops there.
        holdAt = frame;
    }
    wake.notify_all();
}

uint64_t TSimulatedInput::FramesToNextEvent() const {
    // Gives the distance in frames to where the next piece must stop. It is UINT64_MAX when no
    // limit applies, and 0 once the length is used up or an overrun or stall is already due.
    uint64_t frames = UINT64_MAX;
    const uint64_t hold = holdAt.load();
    // A hold already reached is passed only while a stall is seen through.
    if (fast && hold != UINT64_MAX && hold > framesMade)
        frames = hold - framesMade;
    if (lengthFrames > 0)
        frames = lengthFrames > framesMade ? lengthFrames - framesMade : 0;
    if (overrunEvery > 0 && overrunFrames > 0)
        frames = std::min(frames, nextOverrunAt > framesMade ? nextOverrunAt - framesMade : 0);
    if (stallEvery > 0)
        frames = std::min(frames, nextStallAt > framesMade ? nextStallAt - framesMade : 0);
    return frames;
}

int64_t TSimulatedInput::SourceNanoseconds() const {
    // Source time is counted from frames made rather than from the wall clock, so stalls are
    // judged alike in fast and real-time mode. The 128-bit product is needed because at 48000 Hz a
    // 64-bit one would overflow past about 9.2e9 frames, some 53 hours.
    return static_cast<int64_t>(static_cast<__int128>(framesMade) * 1000000000 / Format().samplesPerSec);
}

void TSimulatedInput::HandedOver(uint64_t frames) {
    framesHandedOver += frames;
    if (stallEvery == 0)
        return;
    const TShortfall verdict = clock.Drained(SourceNanoseconds(), framesHandedOver, false);
    // A suspected loss holds fast mode until a later verdict settles it.
    awaitingVerdict = verdict.suspected;
    DeliverGap(verdict);
}

bool TSimulatedInput::Stall(uint8_t* scratch, size_t scratchBytes,
                            std::chrono::steady_clock::time_point& next) {
    nextStallAt += stallEvery;
    if (!fast) {
        // Moving next on by the stall's length sleeps through the stall and keeps the later pacing
        // from hurrying to make up the time. A Stop during the sleep ends Run.
        next += std::chrono::microseconds(static_cast<int64_t>(source.stallMs * 1000.0));
        std::unique_lock<std::mutex> guard(stateLock);
        if (wake.wait_until(guard, next, [this] { return !running; }))
            return false;
    }
    // The source ran on meanwhile: its first frames wait to be handed over, the rest are gone.
    const size_t frameBytes = Format().blockAlign;
    // At 48000 Hz, blockAlign 4 and stall=5/200/50, 9600 bytes (2400 frames) are kept. The other
    // 7200 of the 9600 stalled frames are made into scratch 480 at a time and dropped. A source
    // that runs out ends either loop early.
    const size_t keepBytes = std::min<size_t>(kept.size(), static_cast<size_t>(stallFrames) * frameBytes);
    keptBytes = Generate(kept.data(), keepBytes);
    keptHandedOver = 0;
    for (uint64_t gone = keptBytes / frameBytes; gone < stallFrames;) {
        const uint64_t want = std::min<uint64_t>(stallFrames - gone, scratchBytes / frameBytes);
        const size_t got = want > 0 ? Generate(scratch, static_cast<size_t>(want) * frameBytes) : 0;
        if (got == 0)
            break;
        gone += got / frameBytes;
    }
    // Awake again, before anything kept has come: the clock sees the shortfall as it stands.
    if (keptBytes == 0)
        HandedOver(0);
    return true;
}

void TSimulatedInput::Overrun(uint8_t* scratch, size_t scratchBytes) {
    nextOverrunAt += overrunEvery;
    uint64_t lost = 0;
    // The lost audio is made and dropped, so what follows is what the source had at that time.
    while (lost < overrunFrames) {
        // Generate returning nothing means the source has ended, so only frames really made count
        // as lost.
        const uint64_t want = std::min<uint64_t>(overrunFrames - lost, scratchBytes / Format().blockAlign);
        if (want == 0)
            break;
        const size_t got = Generate(scratch, static_cast<size_t>(want) * Format().blockAlign);
        if (got == 0)
            break;
        lost += got / Format().blockAlign;
    }
    // The gap is told right here. framesHandedOver then moves on with framesMade, since the gap
    // already stands for those frames.
    DeliverGap(lost);
    framesHandedOver += lost;
}

size_t TSimulatedInput::Generate(uint8_t* out, size_t count) {
    const TWaveFormat& f = Format();
    const size_t frameBytes = f.blockAlign;
    if (lengthFrames > 0) {
        const uint64_t left = lengthFrames - std::min(lengthFrames, framesMade);
        // With a length, count is cut to whole frames and to the frames left: asking for 1920
        // bytes with 100 frames left at blockAlign 4 gives 400.
        count = static_cast<size_t>(std::min<uint64_t>(count / frameBytes, left)) * frameBytes;
    }
    if (source.kind == TSimulatedSource::Kind::kFile) {
        const size_t got = reader ? reader->Read(out, count) : 0;
        framesMade += got / frameBytes;
        return got;
    }
    const size_t frames = count / frameBytes;
    framesMade += frames;
    const double amplitude = source.kind == TSimulatedSource::Kind::kSilence
                                 ? 0.0
                                 : 32768.0 * std::pow(10.0, source.levelDbfs / 20.0);
    // This is radians per frame: 1000 Hz at 48000 Hz advances 0.1309, one cycle every 48 frames.
    // phase carries over between calls, so pieces join without a step.
    const double increment = 2.0 * M_PI * source.frequency / f.samplesPerSec;
    for (size_t i = 0; i < frames; ++i) {
        const double v = std::round(amplitude * std::sin(phase));
        const int sample = static_cast<int>(std::fmax(-32768.0, std::fmin(32767.0, v)));
        phase += increment;
        if (phase > 2.0 * M_PI)
            phase -= 2.0 * M_PI;
        for (int c = 0; c < f.channels; ++c) {
            // Every channel gets the same sample. 8-bit audio is unsigned, its high byte offset by
            // 128, so 32767 becomes 255 and -32768 becomes 0.
            if (f.bitsPerSample == 16) {
                PutLe16(out, static_cast<uint16_t>(sample));
                out += 2;
            } else {
                *out++ = static_cast<uint8_t>((sample >> 8) + 128);
            }
        }
    }
    return frames * frameBytes;
}

void TSimulatedInput::Run() {
    const TWaveFormat& f = Format();
    // A piece is 10 ms rounded down to whole frames, at least one frame. At 48000 Hz stereo
    // 16-bit, 192000 bytes a second give 1920 bytes (480 frames) and a period of 10000 µs.
    const size_t pieceBytes = std::max<size_t>(
        f.blockAlign, static_cast<size_t>(f.avgBytesPerSec / kPiecesPerSecond / f.blockAlign) * f.blockAlign);
    std::vector<uint8_t> piece(pieceBytes);
    const uint8_t* data = piece.data();  // the piece, or what a stall kept
    size_t pending = 0;                  // bytes of it not yet taken by the device (fast mode keeps them)
    size_t offset = 0;
    auto next = std::chrono::steady_clock::now();
    const auto period =
        std::chrono::microseconds(1000000LL * static_cast<long long>(pieceBytes) / f.avgBytesPerSec);
    while (true) {
        {
            std::unique_lock<std::mutex> guard(stateLock);
            if (exhausted) {
                wake.wait(guard, [this] { return !running; });
            } else if (fast) {
                // Only as fast as the consumer takes it: never more than it can hold. At a hold,
                // what came before it goes on whole first, and a stall is seen through.
                const auto held = [this, &pending] {
                    return pending == 0 && framesMade >= holdAt.load() && keptHandedOver == keptBytes &&
                           !awaitingVerdict;
                };
                // The partly filled buffer goes back once each time the hold is reached, and
                // heldPartial keeps later passes from repeating it. stateLock is released
                // meanwhile, so the callback inside DeliverPartial does not run under the lock
                // that HoldAt and Stop take.
                if (held() && !heldPartial) {
                    guard.unlock();
                    DeliverPartial();
                    guard.lock();
                    heldPartial = true;
                }
                // Polls every millisecond, because a buffer queued through AddBuffer or a change
                // in canDeliver does not notify wake.
                while (running && ((canDeliver && !canDeliver()) || !HasQueuedBuffer() || held())) {
                    wake.wait_for(guard, std::chrono::milliseconds(1));
                }
                heldPartial = false;
            } else if (keptHandedOver == keptBytes) {
                next += period;
                wake.wait_until(guard, next, [this] { return !running; });
            }
            if (!running)
                return;
        }
        if (pending == 0 && keptHandedOver < keptBytes) {
            // What a stall kept comes in three pieces, as a sound server hands it over.
            const size_t third = (keptBytes / 3 + f.blockAlign - 1) / f.blockAlign * f.blockAlign;
            data = kept.data() + keptHandedOver;
            pending = std::min(third, keptBytes - keptHandedOver);
            keptHandedOver += pending;
            offset = 0;
        } else if (pending == 0) {
            if (overrunEvery > 0 && overrunFrames > 0 && framesMade >= nextOverrunAt)
                Overrun(piece.data(), piece.size());
            if (stallEvery > 0 && framesMade >= nextStallAt) {
                // The loop starts over, so kept audio goes out before anything new is made.
                if (!Stall(piece.data(), piece.size(), next))
                    return;
                continue;
            }
            // A piece ends where the next overrun or stall begins, so the gap falls exactly there.
            const uint64_t toEvent = FramesToNextEvent();
            const size_t want =
                static_cast<size_t>(std::min<uint64_t>(piece.size() / f.blockAlign, toEvent) * f.blockAlign);
            data = piece.data();
            pending = Generate(piece.data(), want);
            offset = 0;
            if (pending == 0) {
                // The end: a loss still unsettled is not told, and the audio behind it goes on.
                DeliverGap(TShortfall{});
                awaitingVerdict = false;
                DeliverPartial();
                exhausted = true;
                continue;
            }
        }
        const size_t taken = Deliver(data + offset, pending);
        // A real device loses what finds no buffer; the fast input waits for one instead.
        pending = fast ? pending - taken : 0;
        offset += taken;
        if (pending == 0)
            HandedOver(offset / f.blockAlign);
    }
}
