/*
 * Turns a text description into a running simulated capture device. TSimulatedSource::Parse splits
 * off trailing options with ParseOptions and then reads the source kind. TSimulatedInput::Open
 * converts the option times into frame counts and opens the queue, and Start runs Run on a driver
 * thread until Stop clears running. Run makes 10 ms pieces with Generate and hands them to
 * Deliver, paced either by a clock or, in fast mode, by the consumer. At each overrun point it
 * makes and drops audio and reports the gap. When the source runs dry, it delivers the partly
 * filled buffer and marks itself exhausted.
 */
#include "platform/simulated_input.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Audio is made in pieces of 10 ms, so a stop finds a partly filled buffer like a real device.
constexpr int kPiecesPerSecond = 100;

// The whole text must be a finite number: "12abc", "" and "inf" are all rejected.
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
    // Works from the right, so options must come last. With a duplicate, the leftmost wins because
    // it is read last: "tone,length=2,length=3" ends with 2 seconds. "file:a,b.wav,length=5" takes
    // length=5, stops at "b.wav" and leaves the path intact.
    for (;;) {
        const size_t comma = text.rfind(',');
        if (comma == std::string::npos)
            return true;
        const std::string option = text.substr(comma + 1);
        // rfind with position 0 tests only for the prefix.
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
        } else {
            // An unknown part ends the options and stays in text, as part of a file name.
            return true;
        }
        text.resize(comma);
    }
}

bool TSimulatedSource::Parse(const std::string& whole, TSimulatedSource& source) {
    source = TSimulatedSource();
    std::string text = whole;
    // Options are parsed into a fresh object, so only they, and no other field, carry over into
    // source.
    TSimulatedSource options;
    if (!ParseOptions(text, options))
        return false;
    source.lengthSeconds = options.lengthSeconds;
    source.overrunEverySeconds = options.overrunEverySeconds;
    source.overrunMs = options.overrunMs;
    if (text == "silence") {
        source.kind = Kind::kSilence;
        return true;
    }
    if (text.rfind("file:", 0) == 0) {
        source.kind = Kind::kFile;
        source.path = text.substr(5);
        return !source.path.empty();
    }
    // Anything other than silence, file or tone is rejected.
    if (text != "tone" && text.rfind("tone:", 0) != 0)
        return false;
    source.kind = Kind::kTone;
    if (text == "tone")
        return true;
    const std::string rest = text.substr(5);
    const size_t colon = rest.find(':');
    // Without a second colon, substr takes the whole rest. "tone:440" sets 440 Hz and keeps the
    // default level, "tone:440:-12" also sets -12 dBFS, and "tone:" fails on the empty number.
    if (!ParseNumber(rest.substr(0, colon), source.frequency) || source.frequency <= 0)
        return false;
    // Levels above 0 dBFS are refused.
    if (colon != std::string::npos &&
        (!ParseNumber(rest.substr(colon + 1), source.levelDbfs) || source.levelDbfs > 0)) {
        return false;
    }
    return true;
}

TSimulatedInput::TSimulatedInput(TSimulatedSource s, bool f) : source(std::move(s)), fast(f) {}

TSimulatedInput::~TSimulatedInput() {
    // Stop joins the driver thread before Close drops the reader and the queue it uses.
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
        // No conversion is done, so the file must match the rate, channel count and sample size
        // exactly.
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
    // Seconds become frames. At 44100 Hz a length of 2.5 s is 110250 frames and an overrun of 50
    // ms is 2205 frames; a zero in either leaves that feature off.
    lengthFrames = static_cast<uint64_t>(std::llround(source.lengthSeconds * rate));
    overrunEvery = static_cast<uint64_t>(std::llround(source.overrunEverySeconds * rate));
    overrunFrames = static_cast<uint64_t>(std::llround(source.overrunMs * rate / 1000.0));
    // The first overrun comes after one full interval, not at the start.
    nextOverrunAt = overrunEvery;
    return OpenQueue(format, callback, instance);
}

void TSimulatedInput::SetFlowControl(std::function<bool()> f) {
    canDeliver = std::move(f);
}

bool TSimulatedInput::Start() {
    std::lock_guard<std::mutex> guard(stateLock);
    // A second Start while running is refused.
    if (running)
        return false;
    running = true;
    driver = std::thread([this] { Run(); });
    return true;
}

bool TSimulatedInput::Stop() {
    {
        std::lock_guard<std::mutex> guard(stateLock);
        // running is cleared under the lock so the driver's waits see it. The join happens outside
        // the lock, since the driver takes the same lock.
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

uint64_t TSimulatedInput::FramesToNextEvent() const {
    // UINT64_MAX when there is neither a length nor overruns; 0 once the length or overrun point
    // is reached.
    uint64_t frames = UINT64_MAX;
    if (lengthFrames > 0)
        frames = lengthFrames > framesMade ? lengthFrames - framesMade : 0;
    if (overrunEvery > 0 && overrunFrames > 0)
        frames = std::min(frames, nextOverrunAt > framesMade ? nextOverrunAt - framesMade : 0);
    return frames;
}

void TSimulatedInput::Overrun(uint8_t* scratch, size_t scratchBytes) {
    // Advanced first, so the next piece measures its distance to the following overrun.
    nextOverrunAt += overrunEvery;
    uint64_t lost = 0;
    // The lost audio is made and dropped, so what follows is what the source had at that time.
    while (lost < overrunFrames) {
        // Made in scratch-sized pieces. It stops early at the end of a file, so the gap reported
        // is only what the source really had.
        const uint64_t want = std::min<uint64_t>(overrunFrames - lost, scratchBytes / Format().blockAlign);
        if (want == 0)
            break;
        const size_t got = Generate(scratch, static_cast<size_t>(want) * Format().blockAlign);
        if (got == 0)
            break;
        lost += got / Format().blockAlign;
    }
    DeliverGap(lost);
}

size_t TSimulatedInput::Generate(uint8_t* out, size_t count) {
    const TWaveFormat& f = Format();
    const size_t frameBytes = f.blockAlign;
    if (lengthFrames > 0) {
        // Frames left before the length is reached; count is cut to whole frames within that.
        const uint64_t left = lengthFrames - std::min(lengthFrames, framesMade);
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
    // Phase step per frame: 1000 Hz at 48000 Hz is about 0.131 radians.
    const double increment = 2.0 * M_PI * source.frequency / f.samplesPerSec;
    for (size_t i = 0; i < frames; ++i) {
        const double v = std::round(amplitude * std::sin(phase));
        const int sample = static_cast<int>(std::fmax(-32768.0, std::fmin(32767.0, v)));
        phase += increment;
        if (phase > 2.0 * M_PI)
            phase -= 2.0 * M_PI;
        // Every channel gets the same sample. Anything other than 16-bit is written as unsigned
        // 8-bit, the top byte plus 128, so silence becomes 128.
        for (int c = 0; c < f.channels; ++c) {
            if (f.bitsPerSample == 16) {
                out[0] = static_cast<uint8_t>(sample & 0xFF);
                out[1] = static_cast<uint8_t>((sample >> 8) & 0xFF);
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
    // One 10 ms piece in whole frames, at least one frame. 44100 Hz 16-bit stereo gives 176400 /
    // 100 = 1764 bytes, which is 441 frames, and a period of 10000 µs.
    const size_t pieceBytes = std::max<size_t>(
        f.blockAlign, static_cast<size_t>(f.avgBytesPerSec / kPiecesPerSecond / f.blockAlign) * f.blockAlign);
    std::vector<uint8_t> piece(pieceBytes);
    size_t pending = 0;  // bytes of piece not yet taken by the device (fast mode keeps them)
    size_t offset = 0;
    auto next = std::chrono::steady_clock::now();
    const auto period =
        std::chrono::microseconds(1000000LL * static_cast<long long>(pieceBytes) / f.avgBytesPerSec);
    while (true) {
        {
            std::unique_lock<std::mutex> guard(stateLock);
            if (exhausted) {
                // A finished source sends nothing more and only waits to be stopped.
                wake.wait(guard, [this] { return !running; });
            } else if (fast) {
                // Only as fast as the consumer takes it: never more than it can hold.
                while (running && ((canDeliver && !canDeliver()) || !HasQueuedBuffer())) {
                    wake.wait_for(guard, std::chrono::milliseconds(1));
                }
            } else {
                // Deadlines are counted from the start, not from each wake-up, so late wake-ups do
                // not add up.
                next += period;
                wake.wait_until(guard, next, [this] { return !running; });
            }
            if (!running)
                return;
        }
        if (pending == 0) {
            if (overrunEvery > 0 && overrunFrames > 0 && framesMade >= nextOverrunAt)
                Overrun(piece.data(), piece.size());
            // A piece ends where the next overrun begins, so the gap falls exactly there.
            const uint64_t toEvent = FramesToNextEvent();
            const size_t want =
                static_cast<size_t>(std::min<uint64_t>(piece.size() / f.blockAlign, toEvent) * f.blockAlign);
            pending = Generate(piece.data(), want);
            offset = 0;
            // No audio means the file or the length has ended: the partly filled buffer goes out
            // and the loop idles.
            if (pending == 0) {
                DeliverPartial();
                exhausted = true;
                continue;
            }
        }
        const size_t taken = Deliver(piece.data() + offset, pending);
        // A real device loses what finds no buffer; the fast input waits for one instead.
        pending = fast ? pending - taken : 0;
        offset += taken;
    }
}
