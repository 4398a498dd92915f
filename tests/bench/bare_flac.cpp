// The yardstick for the FLAC path: libFLAC's stream encoder fed a 16-bit WAVE file in 16384-byte
// pieces at the converter's default level (5), with nothing else around it.
#include <FLAC/stream_encoder.h>

#include <cstdint>
#include <cstdio>

// Returns 2 for a usage error and 1 for any other failure.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bare_flac in.wav out.flac\n");
        return 2;
    }
    std::FILE* in = std::fopen(argv[1], "rb");
    if (in == nullptr)
        return 1;
    uint8_t header[44];
    if (std::fread(header, 1, 44, in) != 44)
        return 1;  // the canonical 44-byte header sox writes
    // Channels are taken from the low byte at offset 22 and the rate from bytes 24..27, little
    // endian.
    const int channels = header[22];
    // The cast makes the top byte's shift unsigned.
    const uint32_t rate =
        header[24] | header[25] << 8 | header[26] << 16 | static_cast<uint32_t>(header[27]) << 24;

    FLAC__StreamEncoder* encoder = FLAC__stream_encoder_new();
    if (encoder == nullptr || !FLAC__stream_encoder_set_channels(encoder, channels) ||
        !FLAC__stream_encoder_set_bits_per_sample(encoder, 16) ||
        !FLAC__stream_encoder_set_sample_rate(encoder, rate) ||
        !FLAC__stream_encoder_set_compression_level(encoder, 5) ||
        FLAC__stream_encoder_init_file(encoder, argv[2], nullptr, nullptr) !=
            FLAC__STREAM_ENCODER_INIT_STATUS_OK)
        return 1;
    // 8192 int16 samples make one 16384-byte piece.
    int16_t piece[8192];
    FLAC__int32 samples[8192];
    for (;;) {
        const size_t count = std::fread(piece, 2, 8192, in);
        const auto frames = static_cast<uint32_t>(count / channels);
        // A short final read is still encoded; the loop ends once less than one whole frame is
        // read.
        if (frames == 0)
            break;
        // libFLAC takes 32-bit samples, so each 16-bit sample is widened.
        for (size_t i = 0; i < frames * static_cast<size_t>(channels); ++i)
            samples[i] = piece[i];
        if (!FLAC__stream_encoder_process_interleaved(encoder, samples, frames))
            return 1;
    }
    // Finishing flushes the last frames and closes the output file.
    const bool finished = FLAC__stream_encoder_finish(encoder);
    FLAC__stream_encoder_delete(encoder);
    std::fclose(in);
    return finished ? 0 : 1;
}
