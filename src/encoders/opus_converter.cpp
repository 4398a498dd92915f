#include "encoders/opus_converter.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <ctime>

#include "core/engine_error.h"
#include "settings/perm.h"
#include "settings/sample_format_settings.h"

namespace {

constexpr size_t kPageHeaderBytes = 27;

// Header pages carry granule position 0; every page with audio a later one.
bool HoldsAudio(const unsigned char* page, size_t bytes) {
    if (bytes < kPageHeaderBytes)
        return false;
    for (int i = 6; i < 14; ++i) {
        if (page[i] != 0)
            return true;
    }
    return false;
}

bool WidthSupported(int bits) {
    return bits == 8 || bits == 16;
}

}  // namespace

TOpusConverter::TOpusConverter(const TOpusLibrary* (*loadLibrary)())
    : loadLibrary(loadLibrary), format{48000, 16, 2} {}

TOpusConverter::~TOpusConverter() {
    try {
        Close();
    } catch (const std::exception&) {
        // The file stays as far as it got.
    }
}

std::string TOpusConverter::GetCopyright() {
    return "Version 1.0; Using Opus (libopus and libopusenc), see https://opus-codec.org/";
}

int32_t TOpusConverter::BitrateFor(int channels) const {
    if (Bitrate != 0)
        return Bitrate;
    return std::min(kAutomaticBitratePerChannel * std::max(channels, 1), kMaxBitrate);
}

bool TOpusConverter::Open(const std::string& name, int) {
    if (file != nullptr)
        return false;
    if (!WidthSupported(format.BitsPerSample))
        return false;
    // Loaded here, not when the program starts: most recordings are not Opus.
    opus = loadLibrary();
    if (opus == nullptr)
        throw EEngineError(kOpusLibraryMissing);
    int err = 0;
    std::unique_ptr<TOutputFile> output = CreateStreamOutput(name, err);
    if (output == nullptr)
        throw EEngineError(CreateErrorText(name, err));
    return StartStream(std::move(output));
}

bool TOpusConverter::StartStream(std::unique_ptr<TOutputFile> output) {
    if (output == nullptr || format.Channels < 1 || format.Channels > 8)
        return false;
    // Everything the audio path needs is allocated here, before the first sample.
    if (format.BitsPerSample == 8 && (convertBuffer == nullptr || convertChannels != format.Channels)) {
        convertBuffer =
            std::make_unique<int16_t[]>(static_cast<size_t>(kFramesPerHandOver) * format.Channels);
        convertChannels = format.Channels;
    }
    file = std::move(output);
    openFormat = format;
    hadAudio = false;
    writeFailed = false;
    callbackError = nullptr;
    written = 0;

    // The comments are copied into the stream's header when the encoder is made.
    OggOpusComments* comments = opus->ope_comments_create();
    bool tagged = comments != nullptr;
    for (const auto& [name, value] : FileTagsAt(tags, std::time(nullptr)).Comments())
        tagged = tagged && opus->ope_comments_add(comments, name.c_str(), value.c_str()) == OPE_OK;
    const OpusEncCallbacks callbacks = {&WriteCallback, &CloseCallback};
    int err = OPE_OK;
    // Family 0 is mono or stereo; 1 the surround layouts up to 8 channels.
    if (tagged) {
        encoder = opus->ope_encoder_create_callbacks(&callbacks, this, comments, format.Rate, format.Channels,
                                                     format.Channels > 2 ? 1 : 0, &err);
    }
    if (comments != nullptr)
        opus->ope_comments_destroy(comments);
    const int vbr = RateControl == kCBR ? 0 : 1;
    const int constrained = RateControl == kCVBR ? 1 : 0;
    const int application = Application == kVoice ? OPUS_APPLICATION_VOIP : OPUS_APPLICATION_AUDIO;
    const bool set =
        encoder != nullptr &&
        opus->ope_encoder_ctl(encoder, OPUS_SET_BITRATE(BitrateFor(format.Channels) * 1000)) == OPE_OK &&
        opus->ope_encoder_ctl(encoder, OPUS_SET_APPLICATION(application)) == OPE_OK &&
        opus->ope_encoder_ctl(encoder, OPUS_SET_COMPLEXITY(std::clamp(Complexity, 0, kMaxComplexity))) ==
            OPE_OK &&
        opus->ope_encoder_ctl(encoder, OPUS_SET_VBR(vbr)) == OPE_OK &&
        opus->ope_encoder_ctl(encoder, OPUS_SET_VBR_CONSTRAINT(constrained)) == OPE_OK &&
        // Packets are made as the audio comes, and pages leave within kMuxingDelay.
        opus->ope_encoder_ctl(encoder, OPE_SET_DECISION_DELAY(0)) == OPE_OK &&
        opus->ope_encoder_ctl(encoder, OPE_SET_MUXING_DELAY(kMuxingDelay)) == OPE_OK;
    if (!set) {
        ReleaseStream(false);
        return false;
    }
    return true;
}

int TOpusConverter::WriteCallback(void* user, const unsigned char* page, opus_int32 bytes) {
    auto* self = static_cast<TOpusConverter*>(user);
    if (self->writeFailed)
        return 1;
    // Nothing may be thrown through the library.
    try {
        self->WriteOut(page, static_cast<size_t>(bytes));
    } catch (...) {
        self->writeFailed = true;
        self->callbackError = std::current_exception();
        return 1;
    }
    return 0;
}

// The file is closed by the converter, which knows whether it got audio.
int TOpusConverter::CloseCallback(void*) {
    return 0;
}

void TOpusConverter::WriteOut(const unsigned char* page, size_t bytes) {
    file->Write(page, bytes);
    written += static_cast<int>(bytes);
    // The first audio page: now the file plays, and takes its name.
    if (!file->IsCommitted() && HoldsAudio(page, bytes))
        file->Commit();
}

void TOpusConverter::FailEncoder(int result) {
    throw EEngineError("The Opus encoder failed while writing \"" + file->Name() +
                       "\": " + opus->ope_strerror(result) + ".");
}

void TOpusConverter::Check(int result) {
    if (callbackError) {
        writeFailed = true;
        std::exception_ptr failure = callbackError;
        callbackError = nullptr;
        std::rethrow_exception(failure);
    }
    if (result != OPE_OK) {
        writeFailed = true;
        FailEncoder(result);
    }
}

int TOpusConverter::Write(const int16_t* samples, int byteCount) {
    // After a failed write the file ends at what was written before it.
    if (file == nullptr || writeFailed)
        return 0;
    const int bytesPerFrame = openFormat.BitsPerSample / 8 * openFormat.Channels;
    const int frames = byteCount / bytesPerFrame;
    if (frames < 1)
        return 0;
    hadAudio = true;
    written = 0;
    if (openFormat.BitsPerSample == 16) {
        Check(opus->ope_encoder_write(encoder, samples, frames));
    } else {
        const auto* pcm = reinterpret_cast<const uint8_t*>(samples);
        for (int done = 0; done < frames;) {
            const int n = std::min(frames - done, kFramesPerHandOver);
            const uint8_t* in = pcm + static_cast<ptrdiff_t>(done) * bytesPerFrame;
            for (int i = 0; i < n * openFormat.Channels; ++i)
                convertBuffer[i] = static_cast<int16_t>((in[i] - 128) * 256);
            Check(opus->ope_encoder_write(encoder, convertBuffer.get(), n));
            done += n;
        }
    }
    file->SyncIfDue();
    return written;
}

void TOpusConverter::ReleaseStream(bool reportClose) {
    if (encoder != nullptr) {
        // Destroyed undrained, libopusenc writes nothing more.
        opus->ope_encoder_destroy(encoder);
        encoder = nullptr;
    }
    callbackError = nullptr;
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
    if (closeError && reportClose)
        std::rethrow_exception(closeError);
}

void TOpusConverter::Close() {
    if (file == nullptr)
        return;
    // A stream whose write failed is not finished: its last page would end audio that is missing.
    const bool failedBefore = writeFailed;
    if (!failedBefore && hadAudio) {
        try {
            written = 0;
            // The rest of the audio, and the last page with the exact end.
            Check(opus->ope_encoder_drain(encoder));
        } catch (const std::exception&) {
            // The failure that ended the stream is the one told, not what releasing it adds.
            ReleaseStream(false);
            throw;
        }
    }
    ReleaseStream(!failedBefore);
}

bool TOpusConverter::SwitchFile(const std::string& name) {
    if (file == nullptr)
        return Open(name, 0);
    // The new file first: if it cannot be made, the recording goes on into the old one.
    int err = 0;
    std::unique_ptr<TOutputFile> next = CreateStreamOutput(name, err);
    if (err == ENXIO)
        throw EEngineError(CreateErrorText(name, err));
    if (next == nullptr)
        return false;
    // The old stream ends where the new one begins: each has its own pre-skip and exact end.
    Close();
    if (!WidthSupported(format.BitsPerSample))
        return false;
    return StartStream(std::move(next));
}

bool TOpusConverter::SaveSettings(TPerm& perm) {
    const bool ok = SaveSampleFormat(format, perm);
    perm.WriteInteger("Bitrate", Bitrate);
    perm.WriteInteger("Application", Application);
    perm.WriteInteger("Complexity", Complexity);
    perm.WriteInteger("RateControl", RateControl);
    return ok;
}

bool TOpusConverter::LoadSettings(TPerm& perm) {
    if (!LoadInputFormat(perm))
        return false;
    const int32_t bitrate = perm.ReadInteger("Bitrate", Bitrate);
    const int32_t application = perm.ReadInteger("Application", Application);
    const int32_t complexity = perm.ReadInteger("Complexity", Complexity);
    const int32_t rateControl = perm.ReadInteger("RateControl", RateControl);
    // Values libopus does not have are not settings: the section is refused.
    if ((bitrate != 0 && (bitrate < kMinBitrate || bitrate > kMaxBitrate)) ||
        (application != kAudio && application != kVoice) || complexity < 0 || complexity > kMaxComplexity ||
        rateControl < kVBR || rateControl > kCBR)
        return false;
    Bitrate = bitrate;
    Application = static_cast<TApplication>(application);
    Complexity = complexity;
    RateControl = static_cast<TRateControl>(rateControl);
    return true;
}
