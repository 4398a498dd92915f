/*
 * Drives a wave-in capture device with a fixed ring of equal-sized buffers. Start opens the device
 * in a PCM format built from the sample format, queues all buffers but one and starts it.
 * DeviceCallback receives each filled buffer, queues the next slot in ring order, then hands the
 * filled bytes to the data callback unless paused. DeviceGap turns the frame counts the device
 * reports into byte counts for the gap callback. The closed, stopping and paused flags are shared
 * with both device callbacks and decide whether they act.
 */
#include "engine/recorder.h"

TWaveFormat DeviceFormat(const TSampleFormat& format) {
    TWaveFormat w;
    w.formatTag = 1;
    w.channels = static_cast<uint16_t>(format.Channels);
    w.samplesPerSec = static_cast<uint32_t>(format.Rate);
    w.bitsPerSample = static_cast<uint16_t>(format.BitsPerSample);
    w.blockAlign = static_cast<uint16_t>(BlockAlign(format));
    // For 16-bit stereo at 44100 Hz: blockAlign 4, so 4 × 44100 = 176400 bytes per second.
    w.avgBytesPerSec = static_cast<uint32_t>(w.blockAlign) * w.samplesPerSec;
    w.extraSize = 0;
    return w;
}

int CaptureBufferBytes(const TSampleFormat& format, int bytes) {
    if (bytes < 0)
        return 0;
    // A negative request gives 0; a format with no frame size or no rate keeps the request
    // unchanged.
    const int64_t frame = BlockAlign(format);
    if (frame <= 0 || format.Rate <= 0)
        return bytes;
    // Audio waits in a buffer until it is full; a slow format must not keep seconds there, where
    // a killed process loses them.
    const int64_t most = (static_cast<int64_t>(format.Rate) * kMaxBufferMs / 1000) * frame;
    return most > 0 && most < bytes ? static_cast<int>(most) : bytes;
}

TRecorder::TRecorder(const TSampleFormat& f, int count, int bytes, std::unique_ptr<TWaveInDevice> d)
    : format(f),
      device(std::move(d)),
      bufferBytes(CaptureBufferBytes(f, bytes)),
      bufferCount(count < 3 ? 3 : count) {
    buffers = std::make_unique<std::unique_ptr<uint8_t[]>[]>(static_cast<size_t>(bufferCount));
    for (int i = 0; i < bufferCount; ++i)
        buffers[i] = std::make_unique<uint8_t[]>(static_cast<size_t>(bufferBytes));
    headers = std::make_unique<TWaveHeader[]>(static_cast<size_t>(bufferCount));
}

TRecorder::~TRecorder() = default;

// The header's user field carries the slot index back to DeviceCallback. Since one slot is never
// queued at Start, the slot queued here is never the one whose data is about to be handed on. With
// 3 buffers, Start queues 0 and 1; the callback for 0 queues 2, then passes buffer 0 on.
void TRecorder::QueueNext() {
    const int i = nextBuffer;
    TWaveHeader& h = headers[i];
    h.data = buffers[i].get();
    h.bufferLength = bufferBytes;
    h.bytesRecorded = 0;
    h.user = i;
    device->AddBuffer(&h);
    nextBuffer = (nextBuffer + 1) % bufferCount;
}

bool TRecorder::Start() {
    if (!closed || !device)
        return false;
    // Sample formats outside what a wave format record can describe are refused like bad formats.
    if (!SampleFormatProblem(format).empty())
        return false;
    const TWaveFormat w = DeviceFormat(format);
    // Set before Open so that gaps reported from the moment the device opens reach this object.
    device->SetGapCallback(&TRecorder::DeviceGap, this);
    if (!device->Open(w, &TRecorder::DeviceCallback, this))
        return false;
    nextBuffer = 0;
    for (int i = 0; i < bufferCount - 1; ++i)
        QueueNext();
    // Cleared before the device starts so that buffers it returns at once are not ignored;
    // restored on failure.
    closed = false;
    if (!device->Start()) {
        closed = true;
        device->Close();
        return false;
    }
    return true;
}

void TRecorder::DeviceCallback(void* instance, TWaveHeader* header) {
    auto* self = static_cast<TRecorder*>(instance);
    const int index = static_cast<int>(header->user);
    if (self->closed)
        return;
    // During Stop no buffer is requeued, so the device can drain.
    if (!self->stopping)
        self->QueueNext();
    // While paused the buffer is still requeued, so capture goes on and the data is dropped.
    if (self->onData != nullptr && !self->paused) {
        self->onData(self->onDataContext, self->buffers[index].get(), header->bytesRecorded);
    }
}

void TRecorder::DeviceGap(void* instance, TGapKind kind, uint64_t frames, uint64_t since) {
    auto* self = static_cast<TRecorder*>(instance);
    if (self->closed || self->onGap == nullptr)
        return;
    // While paused nothing is recorded, so nothing of the recording was lost; but a mark is
    // always resolved, since the audio behind it waits for that.
    if (self->paused) {
        if (kind == TGapKind::kHere)
            return;
        frames = 0;
    }
    // Example: 100 lost frames of 16-bit stereo (4 bytes each) reach onGap as 400 bytes.
    const int64_t frameBytes = BlockAlign(self->format);
    self->onGap(self->onGapContext, kind, static_cast<int64_t>(frames) * frameBytes,
                static_cast<int64_t>(since) * frameBytes);
}

void TRecorder::Stop() {
    if (closed)
        return;
    // Set before the device is stopped and reset, so buffers returned meanwhile are not queued
    // again.
    stopping = true;
    device->Stop();
    device->Reset();
    device->Close();
    closed = true;
    stopping = false;
    // A later Start always begins unpaused.
    paused = false;
}

bool TRecorder::SetPaused(bool value) {
    paused = value;
    return true;
}
