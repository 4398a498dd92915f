#include "encoders/ogg_converter.h"

#include <algorithm>
#include <cerrno>
#include <cfenv>
#include <cstddef>
#include <ctime>
#include <exception>

#include "core/engine_error.h"
#include "core/random_number.h"
#include "settings/perm.h"
#include "settings/sample_format_settings.h"

namespace {

[[noreturn]] void Fail() {
    throw EEngineError("Ogg Vorbis error");
}

// The encoder's arithmetic must not trap, whatever the caller's floating-point settings.
class TQuietFloatingPoint {
  public:
    TQuietFloatingPoint() {
        std::feholdexcept(&saved);
        std::feclearexcept(FE_ALL_EXCEPT);
    }
    ~TQuietFloatingPoint() {
        std::feclearexcept(FE_ALL_EXCEPT);
        std::fesetenv(&saved);
    }

  private:
    std::fenv_t saved;
};

}  // namespace

float OggQuality(int32_t quality) {
    return static_cast<float>(static_cast<long double>(quality) * (1.0L / 255.0L));
}

long OggNominalBitRate(int32_t minBitRate, int32_t maxBitRate) {
    return static_cast<long>(minBitRate + (static_cast<double>(maxBitRate) - minBitRate) * 0.875);
}

TOggConverter::TOggConverter(const TVorbisLibrary* (*loadLibrary)())
    : loadLibrary(loadLibrary), format{44100, 16, 2} {}

TOggConverter::~TOggConverter() {
    try {
        Close();
    } catch (const std::exception&) {
        // Nothing more can be saved of a stream the library refuses to finish.
    }
}

std::string TOggConverter::GetCopyright() {
    return "Version 1.0; Using Ogg Vorbis Compression, see https://xiph.org/vorbis/ / "
           "https://www.vorbis.com/";
}

void TOggConverter::WritePage(int* count) {
    try {
        file->Write(page.header, static_cast<size_t>(page.header_len), page.body,
                    static_cast<size_t>(page.body_len));
        // The first audio page: now the file plays, and takes its name.
        if (count != nullptr && !file->IsCommitted())
            file->Commit();
    } catch (const std::exception&) {
        writeFailed = true;
        throw;
    }
    if (vorbis->ogg_page_granulepos(&page) >= 0)
        pageGranule = vorbis->ogg_page_granulepos(&page);
    if (count != nullptr)
        *count += static_cast<int>(page.header_len + page.body_len);
}

bool TOggConverter::Open(const std::string& name, int) {
    if (file != nullptr)
        return false;
    if (format.BitsPerSample != 16)
        return false;
    // Loaded here, not when the program starts: most recordings are not Ogg.
    vorbis = loadLibrary();
    if (vorbis == nullptr)
        throw EEngineError(kVorbisLibraryMissing);
    int err = 0;
    std::unique_ptr<TOutputFile> output = CreateStreamOutput(name, err);
    if (output == nullptr)
        throw EEngineError(CreateErrorText(name, err));
    return StartStream(std::move(output));
}

bool TOggConverter::StartStream(std::unique_ptr<TOutputFile> output) {
    if (output == nullptr)
        return false;
    file = std::move(output);
    hadAudio = false;
    writeFailed = false;
    openFormat = format;
    vorbis->vorbis_info_init(&info);
    int result;
    if (QualityMode) {
        result = vorbis->vorbis_encode_init_vbr(&info, format.Channels, format.Rate, OggQuality(Quality));
    } else {
        result = vorbis->vorbis_encode_init(&info, format.Channels, format.Rate, MaxBitRate,
                                            OggNominalBitRate(MinBitRate, MaxBitRate), MinBitRate);
    }
    if (result != 0) {
        vorbis->vorbis_info_clear(&info);
        file.reset();
        return false;
    }
    vorbis->vorbis_comment_init(&comments);
    for (const auto& [name, value] : FileTagsAt(tags, std::time(nullptr)).Comments())
        vorbis->vorbis_comment_add_tag(&comments, name.c_str(), value.c_str());
    if (vorbis->vorbis_analysis_init(&analysis, &info) != 0) {
        vorbis->vorbis_comment_clear(&comments);
        vorbis->vorbis_info_clear(&info);
        file.reset();
        return false;
    }
    if (vorbis->vorbis_block_init(&analysis, &block) != 0) {
        vorbis->vorbis_dsp_clear(&analysis);
        vorbis->vorbis_comment_clear(&comments);
        vorbis->vorbis_info_clear(&info);
        file.reset();
        return false;
    }
    // A serial of its own for every stream, so files joined end to end stay a valid chain.
    vorbis->ogg_stream_init(&streamState, static_cast<int>(RandomNumber() & 0x7fffffffu));
    try {
        WriteHeaders();
    } catch (const std::exception&) {
        ReleaseStream(false);
        throw;
    }
    return true;
}

void TOggConverter::WriteHeaders() {
    ogg_packet identification;
    ogg_packet comment;
    ogg_packet setup;
    if (vorbis->vorbis_analysis_headerout(&analysis, &comments, &identification, &comment, &setup) != 0)
        Fail();
    vorbis->ogg_stream_packetin(&streamState, &identification);
    vorbis->ogg_stream_packetin(&streamState, &comment);
    vorbis->ogg_stream_packetin(&streamState, &setup);
    // The audio starts on a page of its own.
    while (vorbis->ogg_stream_flush(&streamState, &page) != 0)
        WritePage(nullptr);
}

int TOggConverter::Write(const int16_t* samples, int byteCount) {
    // After a failed write the file ends at what was written before it.
    if (file == nullptr || writeFailed)
        return 0;
    const int bytesPerFrame = (openFormat.BitsPerSample * openFormat.Channels + 7) / 8;
    const int frames = byteCount / bytesPerFrame;
    // Zero frames would tell the library the stream has ended.
    if (frames < 1)
        return 0;
    hadAudio = true;
    const int channels = openFormat.Channels;
    constexpr float kScale = 1.0f / 32768.0f;
    int count = 0;
    // The library moves what it holds along after every block it takes: handed a little at a
    // time, it holds little, as when it reads a file.
    for (int done = 0; done < frames;) {
        const int n = std::min(frames - done, kFramesPerHandOver);
        float** buffer = vorbis->vorbis_analysis_buffer(&analysis, n);
        for (int c = 0; c < channels; ++c) {
            float* out = buffer[c];
            const int16_t* in = samples + static_cast<ptrdiff_t>(done) * channels + c;
            for (int i = 0; i < n; ++i)
                out[i] = static_cast<float>(in[static_cast<ptrdiff_t>(i) * channels]) * kScale;
        }
        vorbis->vorbis_analysis_wrote(&analysis, n);
        EncodeBlocks(count);
        done += n;
    }
    file->SyncIfDue();
    return count;
}

int TOggConverter::EncodePendingBlocks() {
    int count = 0;
    EncodeBlocks(count);
    return count;
}

void TOggConverter::EncodeBlocks(int& count) {
    TQuietFloatingPoint quiet;
    while (vorbis->vorbis_analysis_blockout(&analysis, &block) == 1) {
        if (vorbis->vorbis_analysis(&block, nullptr) != 0)
            Fail();
        if (vorbis->vorbis_bitrate_addblock(&block) != 0)
            Fail();
        while (vorbis->vorbis_bitrate_flushpacket(&analysis, &packet) != 0) {
            vorbis->ogg_stream_packetin(&streamState, &packet);
            while (vorbis->ogg_stream_pageout(&streamState, &page) != 0)
                WritePage(&count);
            // Quiet or low-rate audio fills a page slowly; a page at least every quarter second
            // keeps what a killed process loses small.
            if (packet.granulepos - pageGranule >= openFormat.Rate / 4) {
                while (vorbis->ogg_stream_flush(&streamState, &page) != 0)
                    WritePage(&count);
            }
        }
    }
}

void TOggConverter::ReleaseStream(bool reportClose) {
    vorbis->ogg_stream_clear(&streamState);
    const int blockResult = vorbis->vorbis_block_clear(&block);
    vorbis->vorbis_dsp_clear(&analysis);
    vorbis->vorbis_comment_clear(&comments);
    vorbis->vorbis_info_clear(&info);
    std::exception_ptr closeError;
    if (!hadAudio) {
        // No audio, no file: an existing file of the name stays as it was.
        file->Discard();
    } else {
        try {
            file->Close();
        } catch (const std::exception&) {
            closeError = std::current_exception();
        }
    }
    file.reset();
    // The file's own failure says more than the library's.
    if (closeError && reportClose)
        std::rethrow_exception(closeError);
    if (blockResult != 0)
        Fail();
}

void TOggConverter::Close() {
    if (file == nullptr)
        return;
    // A stream whose write failed is not finished: the end would follow a gap.
    const bool failedBefore = writeFailed;
    if (!failedBefore && hadAudio) {
        try {
            if (vorbis->vorbis_analysis_wrote(&analysis, 0) != 0)
                Fail();
            EncodePendingBlocks();
        } catch (const std::exception&) {
            // The failure that ended the stream is the one told, not what releasing it adds.
            try {
                ReleaseStream(false);
            } catch (const std::exception&) {
                // Told already by the failure being passed on.
            }
            throw;
        }
    }
    ReleaseStream(!failedBefore);
}

bool TOggConverter::SwitchFile(const std::string& name) {
    if (file == nullptr)
        return Open(name, 0);
    // The new file first: if it cannot be made, the recording goes on into the old one.
    int err = 0;
    std::unique_ptr<TOutputFile> next = CreateStreamOutput(name, err);
    if (err == ENXIO)
        throw EEngineError(CreateErrorText(name, err));
    if (next == nullptr)
        return false;
    Close();
    if (format.BitsPerSample != 16)
        return false;
    return StartStream(std::move(next));
}

bool TOggConverter::SaveSettings(TPerm& perm) {
    const bool ok = SaveSampleFormat(format, perm);
    perm.WriteBool("QualityMode", QualityMode);
    perm.WriteInteger("Quality", Quality);
    perm.WriteInteger("MinBitRate", MinBitRate);
    perm.WriteInteger("MaxBitRate", MaxBitRate);
    return ok;
}

bool TOggConverter::LoadSettings(TPerm& perm) {
    if (!LoadInputFormat(perm))
        return false;
    QualityMode = perm.ReadBool("QualityMode", QualityMode);
    Quality = perm.ReadInteger("Quality", Quality);
    MinBitRate = perm.ReadInteger("MinBitRate", MinBitRate);
    MaxBitRate = perm.ReadInteger("MaxBitRate", MaxBitRate);
    return true;
}
