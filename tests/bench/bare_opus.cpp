// The yardstick for the Opus path: libopusenc fed a 16-bit WAVE file in 16384-byte pieces with
// the converter's defaults (64 kbit/s VBR for stereo, complexity 10, audio, pages within half a
// second), with nothing else around it.
#include <opusenc.h>

#include <cstdint>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bare_opus in.wav out.opus\n");
        return 2;
    }
    std::FILE* in = std::fopen(argv[1], "rb");
    if (in == nullptr)
        return 1;
    uint8_t header[44];
    if (std::fread(header, 1, 44, in) != 44)
        return 1;  // the canonical 44-byte header sox writes
    const int channels = header[22];
    const opus_int32 rate = header[24] | header[25] << 8 | header[26] << 16 | header[27] << 24;

    OggOpusComments* comments = ope_comments_create();
    int err = OPE_OK;
    OggOpusEnc* encoder =
        ope_encoder_create_file(argv[2], comments, rate, channels, channels > 2 ? 1 : 0, &err);
    if (encoder == nullptr || ope_encoder_ctl(encoder, OPUS_SET_BITRATE(32000 * channels)) != OPE_OK ||
        ope_encoder_ctl(encoder, OPUS_SET_COMPLEXITY(10)) != OPE_OK ||
        ope_encoder_ctl(encoder, OPE_SET_DECISION_DELAY(0)) != OPE_OK ||
        ope_encoder_ctl(encoder, OPE_SET_MUXING_DELAY(24000)) != OPE_OK)
        return 1;
    int16_t piece[8192];
    for (;;) {
        const size_t count = std::fread(piece, 2, 8192, in);
        const int frames = static_cast<int>(count / channels);
        if (frames == 0)
            break;
        if (ope_encoder_write(encoder, piece, frames) != OPE_OK)
            return 1;
    }
    const bool drained = ope_encoder_drain(encoder) == OPE_OK;
    ope_encoder_destroy(encoder);
    ope_comments_destroy(comments);
    std::fclose(in);
    return drained ? 0 : 1;
}
