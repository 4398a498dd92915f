// The yardstick for the MP3 path: libmp3lame fed a 16-bit stereo WAVE file in 16384-byte pieces,
// at the settings the MP3 converter uses by default (VBR, preset Standard, joint stereo, tag frame).
#include <lame/lame.h>

#include <cstdint>
#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bare_lame in.wav out.mp3\n");
        return 2;
    }
    std::FILE* in = std::fopen(argv[1], "rb");
    std::FILE* out = std::fopen(argv[2], "wb");
    if (in == nullptr || out == nullptr)
        return 1;
    uint8_t header[44];
    if (std::fread(header, 1, 44, in) != 44)
        return 1;  // the canonical 44-byte header sox writes
    const int channels = header[22];
    const int rate = header[24] | header[25] << 8 | header[26] << 16 | header[27] << 24;

    lame_t flags = lame_init();
    lame_set_num_channels(flags, channels);
    lame_set_in_samplerate(flags, rate);
    lame_set_out_samplerate(flags, rate);
    lame_set_mode(flags, channels == 1 ? MONO : JOINT_STEREO);
    lame_set_original(flags, 0);
    lame_set_write_id3tag_automatic(flags, 0);
    lame_set_VBR(flags, vbr_default);
    lame_set_preset(flags, STANDARD);
    if (lame_init_params(flags) < 0)
        return 1;
    int16_t piece[8192];
    std::vector<unsigned char> mp3(1 << 16);
    for (;;) {
        const size_t bytes = std::fread(piece, 1, sizeof(piece), in);
        const int frames = static_cast<int>(bytes / (2 * static_cast<size_t>(channels)));
        if (frames == 0)
            break;
        const int n = channels == 1 ? lame_encode_buffer(flags, piece, piece, frames, mp3.data(),
                                                         static_cast<int>(mp3.size()))
                                    : lame_encode_buffer_interleaved(flags, piece, frames, mp3.data(),
                                                                     static_cast<int>(mp3.size()));
        if (n < 0)
            return 1;
        std::fwrite(mp3.data(), 1, static_cast<size_t>(n), out);
    }
    const int n = lame_encode_flush(flags, mp3.data(), static_cast<int>(mp3.size()));
    if (n > 0)
        std::fwrite(mp3.data(), 1, static_cast<size_t>(n), out);
    std::fclose(out);
    // The tag frame goes over the placeholder at the start, as the converter's library does.
    const size_t tag = lame_get_lametag_frame(flags, mp3.data(), mp3.size());
    out = std::fopen(argv[2], "r+b");
    if (out != nullptr) {
        std::fwrite(mp3.data(), 1, tag, out);
        std::fclose(out);
    }
    lame_close(flags);
    std::fclose(in);
    return 0;
}
