/*
 * Runs one compression: Start checks the format and level, sizes the seek table, allocates the
 * frame buffer, encoder and file, and creates the file. AddData gathers input into a frame-sized
 * buffer and encodes each full frame between the file's BeginFrame and EndFrame. Finish encodes
 * what is left and completes the file, or abandons it after a failed write. The state goes from
 * idle to running to done, passing through failed when a write throws.
 */
#include "compressor.h"

#include <cerrno>
#include <cstring>
#include <new>

namespace macdll {

namespace {

// Bytes per block must match channels and bits: 16-bit stereo needs blockAlign 4, 24-bit mono
// needs 3. The average-rate and extra-size fields are not checked.
bool IsWritableFormat(const MacWaveFormat& f) {
    return f.formatTag == 1 && (f.channels == 1 || f.channels == 2) &&
           (f.bitsPerSample == 8 || f.bitsPerSample == 16 || f.bitsPerSample == 24) && f.samplesPerSec > 0 &&
           f.blockAlign == f.channels * f.bitsPerSample / 8;
}

}  // namespace

TApeCompressor::~TApeCompressor() {
    // A run the caller never finished is finished here without a trailer, or cut back if a write
    // had failed.
    if (state == TState::kRunning || state == TState::kFailed)
        Finish(nullptr, 0);
}

// Later AddData and Finish calls report this errno again instead of touching the file.
int TApeCompressor::Fail(int error) {
    state = TState::kFailed;
    failure = error;
    errno = error;
    return MAC_ERROR_WRITE;
}

int TApeCompressor::Start(const char* fileName, const MacWaveFormat* format, int maxAudioBytes, int level,
                          const void* headerData, int headerBytes) {
    if (state != TState::kIdle)
        return MAC_ERROR_STATE;
    if (fileName == nullptr || format == nullptr || (headerData == nullptr && headerBytes > 0))
        return MAC_ERROR_ARGUMENT;
    if (!IsWritableFormat(*format) || !IsKnownLevel(level))
        return MAC_ERROR_FORMAT;
    TApeLayout layout;
    layout.level = level;
    layout.channels = format->channels;
    layout.bits = format->bitsPerSample;
    layout.rate = format->samplesPerSec;
    blockAlign = format->blockAlign;
    const size_t blocksPerFrame = static_cast<size_t>(BlocksPerFrame(level));
    frameBytes = blocksPerFrame * blockAlign;
    // One entry per frame, rounded up. 10,000,000 bytes of 16-bit stereo at level 2000 (294,912
    // bytes per frame) reserve 34 entries. A size of 0 or -1 takes the default.
    if (maxAudioBytes > 0) {
        const uint64_t entries = (static_cast<uint64_t>(maxAudioBytes) + frameBytes - 1) / frameBytes;
        layout.seekEntries = static_cast<uint32_t>(entries);
    } else {
        layout.seekEntries = kDefaultSeekEntries;
    }
    // With a header size of -1 or a null pointer, the decoder creates the header itself.
    layout.storeWavHeader = headerData != nullptr && headerBytes >= 0;
    try {
        if (layout.storeWavHeader) {
            const auto* h = static_cast<const uint8_t*>(headerData);
            layout.wavHeader.assign(h, h + headerBytes);
        }
        frame = std::make_unique<uint8_t[]>(frameBytes);
        encoder = std::make_unique<TFrameEncoder>(layout.channels, layout.bits, level);
        file = std::make_unique<TApeFile>(TFrameEncoder::MaxRequest(layout.channels));
    } catch (const std::bad_alloc&) {
        return MAC_ERROR_MEMORY;
    }
    try {
        file->Create(fileName, layout);
    } catch (const TWriteFailure& f) {
        file.reset();
        errno = f.error;
        return MAC_ERROR_CREATE_FILE;
    }
    fill = 0;
    state = TState::kRunning;
    return MAC_OK;
}

void TApeCompressor::EncodeFrame(uint32_t blocks) {
    file->BeginFrame();
    encoder->Encode(frame.get(), static_cast<int>(blocks), *file);
    file->EndFrame(blocks);
}

int TApeCompressor::AddData(const unsigned char* data, int bytes) {
    if (state == TState::kFailed) {
        errno = failure;
        return MAC_ERROR_WRITE;
    }
    if (state != TState::kRunning)
        return MAC_ERROR_STATE;
    if (bytes < 0 || (data == nullptr && bytes > 0))
        return MAC_ERROR_ARGUMENT;
    auto left = static_cast<size_t>(bytes);
    while (left > 0) {
        // Takes at most what the frame still lacks. With 294,912-byte frames, fill 294,000 and
        // 2,000 new bytes, 912 complete the frame and 1,088 start the next.
        const size_t take = left < frameBytes - fill ? left : frameBytes - fill;
        std::memcpy(frame.get() + fill, data, take);
        fill += take;
        data += take;
        left -= take;
        if (fill == frameBytes) {
            try {
                EncodeFrame(static_cast<uint32_t>(frameBytes / blockAlign));
            } catch (const TWriteFailure& f) {
                // The input after the failed frame is dropped.
                return Fail(f.error);
            }
            fill = 0;
        }
    }
    return MAC_OK;
}

int TApeCompressor::Finish(const unsigned char* trailer, int trailerBytes) {
    if (state == TState::kIdle || state == TState::kDone)
        return MAC_ERROR_STATE;
    // A bad trailer argument just means no trailer is stored; the finish itself still goes ahead.
    if (trailerBytes < 0 || (trailer == nullptr && trailerBytes > 0))
        trailerBytes = 0;
    if (state == TState::kRunning) {
        try {
            // The last, shorter frame; and one empty frame for a file without audio, since
            // decoders refuse a file of no frames.
            const size_t blocks = fill / blockAlign;
            // Bytes short of a whole block are not encoded.
            if (blocks > 0 || file->Frames() == 0)
                EncodeFrame(static_cast<uint32_t>(blocks));
            fill = 0;
            file->Finish(trailer, static_cast<size_t>(trailerBytes));
        } catch (const TWriteFailure& f) {
            Fail(f.error);
        } catch (const std::bad_alloc&) {
            Fail(ENOMEM);
        }
    }
    if (state == TState::kFailed) {
        // The file keeps the frames finished before the failure, and any later call returns
        // MAC_ERROR_STATE.
        file->Abandon();
        state = TState::kDone;
        errno = failure;
        return MAC_ERROR_WRITE;
    }
    state = TState::kDone;
    return MAC_OK;
}

}  // namespace macdll
