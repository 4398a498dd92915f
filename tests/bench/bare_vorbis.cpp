// The yardstick for the Ogg path: libvorbis fed a 16-bit stereo WAVE file in 16384-byte pieces,
// at the quality the Ogg converter uses by default, with nothing else around it.
#include <ogg/ogg.h>
#include <vorbis/vorbisenc.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Returns 2 for a usage error and 1 for any other failure.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bare_vorbis in.wav out.ogg\n");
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
    // The rate is the little-endian value of header bytes 24..27; the cast keeps the top byte's
    // shift in long.
    const long rate = header[24] | header[25] << 8 | header[26] << 16 | static_cast<long>(header[27]) << 24;

    vorbis_info info;
    vorbis_comment comment;
    vorbis_dsp_state dsp;
    vorbis_block block;
    ogg_stream_state stream;
    ogg_page page;
    ogg_packet packet;
    vorbis_info_init(&info);
    // 128/255 is about 0.502 and is passed as libvorbis's base VBR quality.
    if (vorbis_encode_init_vbr(&info, channels, rate, static_cast<float>(128.0L / 255.0L)) != 0)
        return 1;
    vorbis_comment_init(&comment);
    vorbis_analysis_init(&dsp, &info);
    vorbis_block_init(&dsp, &block);
    ogg_stream_init(&stream, 1);
    ogg_packet h1, h2, h3;
    // The three header packets are flushed before any audio, so the audio starts on a fresh page.
    vorbis_analysis_headerout(&dsp, &comment, &h1, &h2, &h3);
    ogg_stream_packetin(&stream, &h1);
    ogg_stream_packetin(&stream, &h2);
    ogg_stream_packetin(&stream, &h3);
    while (ogg_stream_flush(&stream, &page) != 0) {
        std::fwrite(page.header, 1, page.header_len, out);
        std::fwrite(page.body, 1, page.body_len, out);
    }
    int16_t piece[8192];
    bool end = false;
    while (!end) {
        const size_t bytes = std::fread(piece, 1, sizeof(piece), in);
        // 16384 bytes give 8192 / channels frames; a partial frame at the end of the file is
        // dropped.
        const int frames = static_cast<int>(bytes / (2 * channels));
        if (frames == 0) {
            // Writing zero frames tells libvorbis the stream has ended, so the loop below drains
            // the remaining blocks.
            vorbis_analysis_wrote(&dsp, 0);
            end = true;
        } else {
            float** buffer = vorbis_analysis_buffer(&dsp, frames);
            for (int c = 0; c < channels; ++c) {
                for (int i = 0; i < frames; ++i)
                    buffer[c][i] = piece[i * channels + c] / 32768.0f;
            }
            vorbis_analysis_wrote(&dsp, frames);
        }
        // Each block goes through analysis and bitrate management into packets, and only full
        // pages are written. The end-of-stream packet also forces out the final page.
        while (vorbis_analysis_blockout(&dsp, &block) == 1) {
            vorbis_analysis(&block, nullptr);
            vorbis_bitrate_addblock(&block);
            while (vorbis_bitrate_flushpacket(&dsp, &packet) != 0) {
                ogg_stream_packetin(&stream, &packet);
                while (ogg_stream_pageout(&stream, &page) != 0) {
                    std::fwrite(page.header, 1, page.header_len, out);
                    std::fwrite(page.body, 1, page.body_len, out);
                }
            }
        }
    }
    // Clears the stream first, then the encoder state in reverse order of creation.
    ogg_stream_clear(&stream);
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    std::fclose(out);
    std::fclose(in);
    return 0;
}
