/*
 * Fills the caller's buffers from a fixed ring of 64 slots. AddBuffer appends at the tail. Deliver
 * copies audio into the head buffer in whole frames and hands it back through the callback once it
 * is full. DeliverPartial, Reset and the gap paths hand the head buffer back early. One mutex
 * guards the ring, the format and both callbacks, and each callback is copied out under it and
 * then called without it. OpenQueue must come first, since an empty ring refuses every buffer.
 */
#include "capture/queued_wave_in.h"

#include <algorithm>
#include <cstring>

bool IsCapturableFormat(const TWaveFormat& format) {
    return format.formatTag == 1 && format.channels > 0 && format.samplesPerSec > 0 &&
           (format.bitsPerSample == 8 || format.bitsPerSample == 16) && format.blockAlign > 0;
}

bool TQueuedWaveIn::OpenQueue(const TWaveFormat& f, TCallback cb, void* inst) {
    std::lock_guard<std::mutex> guard(lock);
    format = f;
    callback = cb;
    instance = inst;
    queue.assign(64, nullptr);
    head = queued = 0;
    marked = false;
    return true;
}

void TQueuedWaveIn::CloseQueue() {
    std::lock_guard<std::mutex> guard(lock);
    queue.clear();
    head = queued = 0;
    callback = nullptr;
}

bool TQueuedWaveIn::AddBuffer(TWaveHeader* header) {
    std::lock_guard<std::mutex> guard(lock);
    // Refused when the ring is not open (it is empty then) or when all 64 slots hold a buffer.
    // Each accepted buffer starts again from zero bytes recorded.
    if (header == nullptr || queue.empty() || queued == queue.size())
        return false;
    header->bytesRecorded = 0;
    queue[(head + queued) % queue.size()] = header;
    ++queued;
    return true;
}

bool TQueuedWaveIn::HasQueuedBuffer() {
    std::lock_guard<std::mutex> guard(lock);
    return queued > 0;
}

size_t TQueuedWaveIn::NextBufferBytes() {
    std::lock_guard<std::mutex> guard(lock);
    if (queued == 0 || queue[head]->bufferLength <= 0)
        return 0;
    const size_t frame = std::max<size_t>(format.blockAlign, 1);
    // Rounded down to whole frames: 4410 bytes at blockAlign 4 give 4408.
    return (static_cast<size_t>(queue[head]->bufferLength) / frame) * frame;
}

void TQueuedWaveIn::HandBack(TWaveHeader* header) {
    TCallback cb = nullptr;
    void* inst = nullptr;
    {
        std::lock_guard<std::mutex> guard(lock);
        cb = callback;
        inst = instance;
    }
    // The callback may queue the next buffer, so no lock is held while it runs.
    if (cb != nullptr)
        cb(inst, header);
}

size_t TQueuedWaveIn::Deliver(const uint8_t* bytes, size_t count) {
    size_t taken = 0;
    while (taken < count) {
        TWaveHeader* full = nullptr;
        {
            std::lock_guard<std::mutex> guard(lock);
            // With no buffer queued, the rest of count is not taken and the caller gets a short
            // return.
            if (queued == 0)
                break;
            TWaveHeader* h = queue[head];
            // Whole sample frames only, so a buffer never ends inside a frame.
            const size_t frame = std::max<size_t>(format.blockAlign, 1);
            // This is the room left up to the buffer's last whole frame. With bufferLength 4410
            // and blockAlign 4, two pieces of 3000 bytes fill 3000 and then 1408 bytes, and the
            // other 1592 go into the next buffer. A buffer shorter than one frame has room 0, so
            // it goes back empty.
            const size_t room = (static_cast<size_t>(h->bufferLength) / frame) * frame -
                                static_cast<size_t>(h->bytesRecorded);
            const size_t n = std::min(room, count - taken);
            std::memcpy(h->data + h->bytesRecorded, bytes + taken, n);
            h->bytesRecorded += static_cast<int>(n);
            taken += n;
            if (n == room) {
                full = h;
                head = (head + 1) % queue.size();
                --queued;
            }
        }
        if (full != nullptr)
            HandBack(full);
    }
    return taken;
}

void TQueuedWaveIn::DeliverPartial() {
    TWaveHeader* h = nullptr;
    {
        std::lock_guard<std::mutex> guard(lock);
        // An empty head buffer stays queued, so no buffer goes back holding nothing.
        if (queued == 0 || queue[head]->bytesRecorded == 0)
            return;
        h = queue[head];
        head = (head + 1) % queue.size();
        --queued;
    }
    HandBack(h);
}

// Every queued buffer goes back in order, empty ones too. The lock is taken anew for each buffer,
// so the callback may call AddBuffer.
bool TQueuedWaveIn::Reset() {
    while (true) {
        TWaveHeader* h = nullptr;
        {
            std::lock_guard<std::mutex> guard(lock);
            if (queued == 0)
                return true;
            h = queue[head];
            head = (head + 1) % queue.size();
            --queued;
        }
        HandBack(h);
    }
}

void TQueuedWaveIn::SetGapCallback(TGapCallback cb, void* inst) {
    std::lock_guard<std::mutex> guard(lock);
    gapCallback = cb;
    gapInstance = inst;
}

void TQueuedWaveIn::TellGap(TGapKind kind, uint64_t frames, uint64_t since) {
    TGapCallback cb = nullptr;
    void* inst = nullptr;
    {
        std::lock_guard<std::mutex> guard(lock);
        cb = gapCallback;
        inst = gapInstance;
    }
    if (cb != nullptr)
        cb(inst, kind, frames, since);
}

void TQueuedWaveIn::DeliverGap(uint64_t frames) {
    if (frames == 0)
        return;
    DeliverPartial();
    TellGap(TGapKind::kHere, frames, 0);
}

void TQueuedWaveIn::DeliverGap(const TShortfall& verdict) {
    if (verdict.mark) {
        // Everything so far goes on whole; what follows waits for the verdict.
        DeliverPartial();
        TellGap(TGapKind::kMark, 0, 0);
        marked = true;
        if (verdict.lost == 0)
            return;
    }
    // When one verdict both marks and reports a loss, marked has just been set, so the next branch
    // tells the loss at the new mark at once.
    if (verdict.lost > 0 && !marked) {
        DeliverGap(verdict.lost);
    } else if (marked && verdict.lost > 0) {
        DeliverPartial();
        marked = false;
        TellGap(TGapKind::kAtMark, verdict.lost, verdict.since);
    } else if (marked && !verdict.suspected) {
        marked = false;
        TellGap(TGapKind::kAtMark, 0, 0);
    } else if (marked) {
        // Of what the partly filled buffer does not hold, what came before the loss may go on.
        const uint64_t partial = PartialBytes() / std::max<size_t>(format.blockAlign, 1);
        // since shrinks by the frames the partly filled buffer holds, never below zero: since 500
        // with 1200 bytes at blockAlign 4 (300 frames) gives 200.
        TellGap(TGapKind::kMark, 0, verdict.since > partial ? verdict.since - partial : 0);
    }
}

size_t TQueuedWaveIn::PartialBytes() {
    std::lock_guard<std::mutex> guard(lock);
    return queued > 0 ? static_cast<size_t>(queue[head]->bytesRecorded) : 0;
}
