// One compression run: input buffering into frames, the frame encoder and the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "ape_file.h"
#include "frame_encoder.h"
#include "macdll/mac_dll.h"

namespace macdll {

// Entries reserved in the seek table when the length is not known in advance: about 30 hours of
// 44.1 kHz audio at the shorter frame length.
constexpr uint32_t kDefaultSeekEntries = 65536;

class TApeCompressor {
  public:
    TApeCompressor() = default;
    ~TApeCompressor();
    TApeCompressor(const TApeCompressor&) = delete;
    TApeCompressor& operator=(const TApeCompressor&) = delete;

    // The entry points' results (MAC_OK or MAC_ERROR_...). After MAC_ERROR_WRITE or
    // MAC_ERROR_CREATE_FILE, errno holds the system's reason.
    int Start(const char* fileName, const MacWaveFormat* format, int maxAudioBytes, int level,
              const void* headerData, int headerBytes);
    int AddData(const unsigned char* data, int bytes);
    int Finish(const unsigned char* trailer, int trailerBytes);

  private:
    enum class TState { kIdle, kRunning, kFailed, kDone };

    void EncodeFrame(uint32_t blocks);
    int Fail(int error);

    TState state = TState::kIdle;
    int failure = 0;  // errno of the first failed write
    std::unique_ptr<TApeFile> file;
    std::unique_ptr<TFrameEncoder> encoder;
    std::unique_ptr<uint8_t[]> frame;
    size_t frameBytes = 0;
    size_t fill = 0;
    size_t blockAlign = 0;
};

}  // namespace macdll
