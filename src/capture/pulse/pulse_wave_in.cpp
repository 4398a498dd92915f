#include "capture/pulse/pulse_wave_in.h"

#include <algorithm>
#include <utility>

#include "capture/sound_libraries.h"

namespace {

// How long the server may take to answer a connection or a request.
constexpr int kAnswerMs = 3000;
// How long a stop waits beyond one transfer for the last audio.
constexpr int kStopGraceMs = 300;

}  // namespace

TPulseWaveIn::TPulseWaveIn(std::string name) : source(std::move(name)) {}

TPulseWaveIn::~TPulseWaveIn() {
    Close();
}

bool TPulseWaveIn::Fail(const std::string& what) {
    lastError = what;
    return false;
}

void TPulseWaveIn::SourceFound(pa_context* /*c*/, const pa_source_info* info, int eol, void* self) {
    auto* me = static_cast<TPulseWaveIn*>(self);
    if (eol == 0 && info != nullptr) {
        me->lookup = 1;
    } else if (eol < 0 || me->lookup == 0) {
        me->lookup = -1;  // an error, or the list ended without it
    }
    if (eol != 0)
        me->session.Signal();
}

bool TPulseWaveIn::Open(const TWaveFormat& format, TCallback callback, void* instance) {
    if (session.Connected())
        return false;
    noServer = false;
    noSource = false;
    if (!IsCapturableFormat(format))
        return Fail("the sample format is not supported");
    SilenceSoundLibraries();
    if (!session.Connect(kAnswerMs)) {
        noServer = session.NoServer();
        return Fail(session.Error());
    }
    if (!source.empty()) {
        TForeignAllocations foreign;
        const TPulseLibrary& pa = session.Pulse();
        session.Lock();
        lookup = 0;
        pa_operation* op =
            pa.context_get_source_info_by_name(session.Context(), source.c_str(), &SourceFound, this);
        const bool answered = op != nullptr && session.WaitUntil([this] { return lookup != 0; }, kAnswerMs);
        if (op != nullptr)
            pa.operation_unref(op);
        session.Unlock();
        if (!answered || lookup != 1) {
            session.Disconnect();
            noSource = answered;
            return Fail(answered ? "the sound server has no source of that name"
                                 : "the sound server did not answer");
        }
    }
    return OpenQueue(format, callback, instance);
}

void TPulseWaveIn::Lost() {
    lost = true;
    watch.Failed();
}

void TPulseWaveIn::StreamState(pa_stream* s, void* self) {
    auto* me = static_cast<TPulseWaveIn*>(self);
    // Killed: the server ended the stream, as when its source was unloaded or unplugged.
    if (!PA_STREAM_IS_GOOD(me->session.Pulse().stream_get_state(s)))
        me->Lost();
    me->session.Signal();
}

void TPulseWaveIn::Moved(pa_stream* /*s*/, void* self) {
    // Whatever comes now is another device's sound.
    static_cast<TPulseWaveIn*>(self)->Lost();
}

void TPulseWaveIn::Suspended(pa_stream* s, void* self) {
    auto* me = static_cast<TPulseWaveIn*>(self);
    if (me->session.Pulse().stream_is_suspended(s) > 0)
        me->Lost();
}

void TPulseWaveIn::Overflow(pa_stream* /*s*/, void* self) {
    static_cast<TPulseWaveIn*>(self)->overflow = true;
}

void TPulseWaveIn::Readable(pa_stream* s, size_t /*bytes*/, void* self) {
    auto* me = static_cast<TPulseWaveIn*>(self);
    const TPulseLibrary& pa = me->session.Pulse();
    while (pa.stream_readable_size(s) > 0) {
        const void* data = nullptr;
        size_t count = 0;
        if (pa.stream_peek(s, &data, &count) < 0) {
            me->Lost();
            break;
        }
        if (count == 0)
            break;
        if (me->lost) {
            pa.stream_drop(s);
            continue;
        }
        const uint64_t frames = count / std::max<uint16_t>(me->Format().blockAlign, 1);
        me->framesRead += frames;
        // A hole (no data): the server lost that audio before we saw it; silence takes its place.
        if (data != nullptr) {
            me->Deliver(static_cast<const uint8_t*>(data), count);
        } else if (!me->stopping) {
            me->DeliverGap(frames);
        }
        pa.stream_drop(s);
    }
    if (me->lost)
        return;
    // All the server had is in hand: audio it dropped on an overflow, or that never came while
    // the program stood still, shows against the clock.
    if (!me->stopping) {
        me->DeliverGap(me->clock.Drained(SteadyNanoseconds(), me->framesRead, me->overflow));
        me->overflow = false;
    }
    me->watch.Delivered();
    if (me->stopping) {
        me->deliveredSinceStop = true;
        me->session.Signal();
    }
}

bool TPulseWaveIn::Start() {
    TForeignAllocations foreign;
    if (!session.Connected() || started)
        return false;
    const TPulseLibrary& pa = session.Pulse();
    const TWaveFormat& format = Format();
    transferFrames = TransferFramesFor(NextBufferBytes(), format);
    pa_sample_spec sample{};
    sample.format = format.bitsPerSample == 16 ? PA_SAMPLE_S16LE : PA_SAMPLE_U8;
    sample.rate = format.samplesPerSec;
    sample.channels = static_cast<uint8_t>(format.channels);
    if (!pa.sample_spec_valid(&sample))
        return Fail("it cannot record " + std::to_string(format.samplesPerSec) + " Hz with " +
                    std::to_string(format.channels) + " channels");
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
    // One wake-up per transfer, as with the other devices.
    attr.fragsize = static_cast<uint32_t>(transferFrames * format.blockAlign);
    // A chosen source stays the one recorded: where it goes away, the server ends the stream
    // instead of moving it to another source.
    const bool chosen = !source.empty();
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | (chosen ? PA_STREAM_DONT_MOVE : 0));
    session.Lock();
    stopping = false;
    lost = false;
    stream = pa.stream_new(session.Context(), "Recording", &sample, nullptr);
    bool ready = false;
    if (stream != nullptr) {
        pa.stream_set_state_callback(stream, &StreamState, this);
        pa.stream_set_read_callback(stream, &Readable, this);
        pa.stream_set_overflow_callback(stream, &Overflow, this);
        if (chosen) {
            pa.stream_set_moved_callback(stream, &Moved, this);
            pa.stream_set_suspended_callback(stream, &Suspended, this);
        }
        framesRead = 0;
        overflow = false;
        clock.Start(format.samplesPerSec, 2 * transferFrames + format.samplesPerSec / 20);
        watch.Started();
        if (pa.stream_connect_record(stream, chosen ? source.c_str() : nullptr, &attr, flags) == 0) {
            session.WaitUntil(
                [this, &pa] {
                    const pa_stream_state_t s = pa.stream_get_state(stream);
                    return s == PA_STREAM_READY || !PA_STREAM_IS_GOOD(s);
                },
                kAnswerMs);
            ready = pa.stream_get_state(stream) == PA_STREAM_READY;
        }
    }
    if (!ready) {
        lastError = "the sound server refused the stream (" + session.ServerReason() + ")";
        watch.Stopped();
        EndStream();
    }
    session.Unlock();
    started = ready;
    return ready;
}

void TPulseWaveIn::EndStream() {
    if (stream == nullptr)
        return;
    const TPulseLibrary& pa = session.Pulse();
    pa.stream_set_read_callback(stream, nullptr, nullptr);
    pa.stream_set_overflow_callback(stream, nullptr, nullptr);
    pa.stream_set_moved_callback(stream, nullptr, nullptr);
    pa.stream_set_suspended_callback(stream, nullptr, nullptr);
    pa.stream_set_state_callback(stream, nullptr, nullptr);
    pa.stream_disconnect(stream);
    pa.stream_unref(stream);
    stream = nullptr;
}

bool TPulseWaveIn::Stop() {
    if (!started)
        return true;
    started = false;
    TForeignAllocations foreign;
    session.Lock();
    // The audio captured up to now waits in the server's current fragment: it comes with the
    // next transfer, unless the stream has gone quiet.
    stopping = true;
    deliveredSinceStop = false;
    if (watch.Recent()) {
        const int transferMs = static_cast<int>(transferFrames * 1000 / Format().samplesPerSec);
        session.WaitUntil([this] { return deliveredSinceStop; }, transferMs + kStopGraceMs);
    }
    EndStream();
    session.Unlock();
    watch.Stopped();
    return true;
}

void TPulseWaveIn::Close() {
    Stop();
    session.Disconnect();
    transferFrames = 0;
    CloseQueue();
}
