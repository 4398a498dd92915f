// One frame: checksum, flags, channel preparation, prediction, NN filters and range coding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "nn_filter.h"
#include "predictor.h"
#include "range_coder.h"

namespace macdll {

// Where a frame's bytes go (in the order the coder writes them).
class TFrameSink {
  public:
    virtual ~TFrameSink() = default;
    // A place for at least `bytes` more bytes.
    virtual uint8_t* Begin(size_t bytes) = 0;
    // The bytes up to end are written.
    virtual void End(uint8_t* end) = 0;
};

// Frame length in blocks (one sample per channel) for a compression level.
int BlocksPerFrame(int level);
// True for the levels the encoder writes (1000 to 5000 in steps of 1000).
bool IsKnownLevel(int level);

class TFrameEncoder {
  public:
    // channels 1 or 2, bits 8, 16 or 24, a known level.
    TFrameEncoder(int channels, int bits, int level);
    // Encodes blocks (at most BlocksPerFrame) of interleaved PCM bytes as one frame.
    void Encode(const uint8_t* pcm, int blocks, TFrameSink& sink);
    // The largest number of bytes Begin is asked for.
    static size_t MaxRequest(int channels);

  private:
    // One coded channel: predictor, NN filters (in the order the encoder applies them), model sum.
    struct TChannelState {
        TPredictor predictor;
        std::vector<std::unique_ptr<TNNFilter>> filters;
        uint32_t ksum = 16384;
        void Reset();
        void Filter(const int32_t* own, const int32_t* other, int32_t* out, int count);
    };

    uint32_t FrameFlags(const uint8_t* pcm, int blocks) const;
    void Unpack(const uint8_t* pcm, int count, int32_t* first, int32_t* second) const;
    void EncodeStereo(const uint8_t* pcm, int blocks, TFrameSink& sink);
    void EncodeMono(const uint8_t* pcm, int blocks, TFrameSink& sink);
    // Hands the bytes coded so far to the sink and makes room for the next chunk.
    void NextChunk(TFrameSink& sink);

    int channels;
    int bits;
    int blockAlign;
    TChannelState states[2];
    TRangeCoder coder;
    // One chunk of channel values: raw first/second channel, their X/Y forms, and residuals.
    std::unique_ptr<int32_t[]> work;
    int32_t* first;
    int32_t* second;
    int32_t* x;
    int32_t* y;  // y[0] is the previous chunk's last Y, so y[i] is Y one block back
    int32_t* rx;
    int32_t* ry;
};

}  // namespace macdll
