/*
 * Encodes recorded PCM into a FLAC file through a libFLAC function table loaded at Open.
 * StartStream builds the encoder with a Vorbis comment block and a placeholder seek table, and
 * routes libFLAC's write, seek and tell callbacks back here, tracking the position, the file's
 * end, and where the seek table and first frame lie. Write converts 8-, 16- or 24-bit PCM in
 * chunks for the encoder and collects seek points as frames come out. Close finishes the encoder,
 * then writes those points over the placeholders. Exceptions from callbacks are kept in
 * callbackError and rethrown once the library has returned.
 */
#include "encoders/flac_converter.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <ctime>
#include <vector>

#include "core/engine_error.h"
#include "settings/perm.h"
#include "settings/sample_format_settings.h"

namespace {

constexpr int kSeekTableType = 3;
constexpr size_t kSeekPointBytes = 18;
// The sample number FLAC uses to mark an unused seek point.
constexpr uint64_t kPlaceholder = 0xffffffffffffffffULL;

// Big-endian into the given number of bytes: 0x0102 in 2 bytes becomes 01 02.
void PutBe(uint8_t* at, uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) {
        at[i] = static_cast<uint8_t>(value & 0xff);
        value >>= 8;
    }
}

}  // namespace

int FlacSamplesFromPcm(const void* pcm, int byteCount, int bitsPerSample, int32_t* out) {
    const auto* in = static_cast<const uint8_t*>(pcm);
    // Any width other than 1 or 2 bytes is read as 3, and a partial sample at the end of byteCount
    // is dropped; out must hold byteCount / bytes values.
    const int bytes = bitsPerSample / 8;
    const int count = byteCount / bytes;
    if (bytes == 1) {
        // 8-bit PCM is unsigned: a byte of 200 becomes 72, and 0 becomes -128.
        for (int i = 0; i < count; ++i)
            out[i] = static_cast<int32_t>(in[i]) - 128;
    } else if (bytes == 2) {
        for (int i = 0; i < count; ++i, in += 2)
            out[i] = static_cast<int16_t>(static_cast<uint16_t>(in[0] | (in[1] << 8)));
    } else {
        for (int i = 0; i < count; ++i, in += 3) {
            // Example: bytes 00 00 80 give u = 0x800000 and -8388608; bytes ff ff 7f give 8388607.
            const uint32_t u = static_cast<uint32_t>(in[0]) | (static_cast<uint32_t>(in[1]) << 8) |
                               (static_cast<uint32_t>(in[2]) << 16);
            // Sign-extended from bit 23.
            out[i] = static_cast<int32_t>(u ^ 0x800000u) - 0x800000;
        }
    }
    return count;
}

// The library loader is passed in; the default format is 44100 Hz, 16-bit, two channels.
TFlacConverter::TFlacConverter(const TFlacLibrary* (*loadLibrary)())
    : loadLibrary(loadLibrary), format{44100, 16, 2} {}

TFlacConverter::~TFlacConverter() {
    try {
        // Close can throw, and nothing may leave a destructor.
        Close();
    } catch (const std::exception&) {
        // The file stays as far as it got.
    }
}

std::string TFlacConverter::GetCopyright() {
    return "Version 1.0; Using FLAC, the Free Lossless Audio Codec, see https://xiph.org/flac/";
}

// Returns false when a file is already open or the bit depth is unsupported, but throws when the
// library or the output file cannot be had. The block size is not used.
bool TFlacConverter::Open(const std::string& name, int) {
    if (file != nullptr)
        return false;
    if (format.BitsPerSample != 8 && format.BitsPerSample != 16 && format.BitsPerSample != 24)
        return false;
    // Loaded here, not when the program starts: most recordings are not FLAC.
    flac = loadLibrary();
    if (flac == nullptr)
        throw EEngineError(kFlacLibraryMissing);
    int err = 0;
    std::unique_ptr<TOutputFile> output = CreateStreamOutput(name, err);
    if (output == nullptr)
        throw EEngineError(CreateErrorText(name, err));
    return StartStream(std::move(output));
}

bool TFlacConverter::StartStream(std::unique_ptr<TOutputFile> output) {
    if (output == nullptr || format.Channels < 1 || format.Channels > 8)
        return false;
    // Everything the audio path needs is allocated here, before the first sample.
    if (convertBuffer == nullptr || convertChannels != format.Channels) {
        convertBuffer =
            std::make_unique<int32_t[]>(static_cast<size_t>(kFramesPerHandOver) * format.Channels);
        convertChannels = format.Channels;
    }
    if (points == nullptr) {
        points = std::make_unique<TSeekPoint[]>(kSeekPoints);
        placeholders = std::make_unique<FLAC__StreamMetadata_SeekPoint[]>(kSeekPoints);
    }
    // Reset for every stream, so each seek table block starts as kSeekPoints placeholders.
    for (int i = 0; i < kSeekPoints; ++i)
        placeholders[i] = {kPlaceholder, 0, 0};
    seekTable = FLAC__StreamMetadata{};
    seekTable.type = FLAC__METADATA_TYPE_SEEKTABLE;
    seekTable.length = kSeekPoints * kSeekPointBytes;
    seekTable.data.seek_table.num_points = kSeekPoints;
    seekTable.data.seek_table.points = placeholders.get();
    pointCount = 0;
    // At 44100 Hz a point is due every 44100 × kSeekSpacingSeconds samples; AddSeekPoint doubles
    // this when the table fills.
    pointSpacing = static_cast<uint64_t>(format.Rate) * kSeekSpacingSeconds;
    nextPointSample = 0;

    encoder = flac->FLAC__stream_encoder_new();
    if (encoder == nullptr)
        return false;
    comments = flac->FLAC__metadata_object_new(FLAC__METADATA_TYPE_VORBIS_COMMENT);
    bool tagged = comments != nullptr;
    for (const auto& [name, value] : FileTagsAt(tags, std::time(nullptr)).Comments()) {
        FLAC__StreamMetadata_VorbisComment_Entry entry{};
        // Once one step fails, tagged stays false and the remaining library calls are skipped; the
        // encoder is then not set up and the stream fails to start.
        tagged = tagged &&
                 flac->FLAC__metadata_object_vorbiscomment_entry_from_name_value_pair(&entry, name.c_str(),
                                                                                      value.c_str()) &&
                 flac->FLAC__metadata_object_vorbiscomment_append_comment(comments, entry, false);
    }
    metadata[0] = comments;
    const bool set = tagged && flac->FLAC__stream_encoder_set_channels(encoder, format.Channels) &&
                     flac->FLAC__stream_encoder_set_bits_per_sample(encoder, format.BitsPerSample) &&
                     flac->FLAC__stream_encoder_set_sample_rate(encoder, format.Rate) &&
                     flac->FLAC__stream_encoder_set_compression_level(
                         encoder, static_cast<uint32_t>(std::clamp(CompressionLevel, 0, kMaxLevel))) &&
                     flac->FLAC__stream_encoder_set_verify(encoder, Verify) &&
                     flac->FLAC__stream_encoder_set_metadata(encoder, metadata, 2);
    // The file and counters are set before init_stream because libFLAC writes the stream header
    // through WriteCallback during it. On failure, ReleaseStream also needs the file.
    file = std::move(output);
    openFormat = format;
    hadAudio = false;
    writeFailed = false;
    callbackError = nullptr;
    written = 0;
    position = 0;
    end = 0;
    audioOffset = 0;
    seekTableOffset = 0;
    samplesInFile = 0;
    // A FIFO cannot go back: the stream then keeps STREAMINFO as it began, which decoders accept.
    const bool initialised =
        set && flac->FLAC__stream_encoder_init_stream(encoder, &WriteCallback, &SeekCallback, &TellCallback,
                                                      nullptr, this) == FLAC__STREAM_ENCODER_INIT_STATUS_OK;
    if (!initialised) {
        // Taken before ReleaseStream, which discards the file because no audio was written.
        std::exception_ptr failure = callbackError;
        ReleaseStream(false);
        if (failure)
            std::rethrow_exception(failure);
        return false;
    }
    return true;
}

FLAC__StreamEncoderWriteStatus TFlacConverter::WriteCallback(const FLAC__StreamEncoder*,
                                                             const FLAC__byte buffer[], size_t bytes,
                                                             uint32_t samples, uint32_t, void* client) {
    auto* self = static_cast<TFlacConverter*>(client);
    // After one failure, every later call fails at once.
    if (self->writeFailed)
        return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
    // Nothing may be thrown through the library.
    try {
        self->WriteOut(buffer, bytes, samples);
    } catch (...) {
        self->writeFailed = true;
        self->callbackError = std::current_exception();
        return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
    }
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

void TFlacConverter::WriteOut(const FLAC__byte* buffer, size_t bytes, uint32_t samples) {
    // A write without samples is metadata, and the low seven bits of its first byte are the block
    // type, so the seek table block's start is noted. Offset 0 means none was found; a seek table
    // cannot sit there because the stream's start precedes it.
    if (samples == 0 && audioOffset == 0 && bytes >= 4 && (buffer[0] & 0x7f) == kSeekTableType)
        seekTableOffset = position;
    if (samples > 0 && audioOffset == 0)
        audioOffset = position;
    // Appends while at the end; after a seek back, as during finish, it rewrites in place.
    if (position == end)
        file->Write(buffer, bytes);
    else
        file->WriteAt(buffer, bytes, position);
    if (samples > 0) {
        // The point is recorded before samplesInFile advances, so it holds the first sample of its
        // frame.
        AddSeekPoint(samplesInFile, position, samples);
        samplesInFile += samples;
        // The first frame: now the file plays, and takes its name.
        if (!file->IsCommitted())
            file->Commit();
    }
    position += bytes;
    end = std::max(end, position);
    // Counts the bytes produced during the current Write or Close call, both of which reset it.
    written += static_cast<int>(bytes);
}

FLAC__StreamEncoderSeekStatus TFlacConverter::SeekCallback(const FLAC__StreamEncoder*, FLAC__uint64 offset,
                                                           void* client) {
    auto* self = static_cast<TFlacConverter*>(client);
    if (!self->file->IsSeekable())
        return FLAC__STREAM_ENCODER_SEEK_STATUS_UNSUPPORTED;
    // Seeking past what has been written is refused.
    if (offset > self->end)
        return FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
    self->position = offset;
    return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
}

FLAC__StreamEncoderTellStatus TFlacConverter::TellCallback(const FLAC__StreamEncoder*, FLAC__uint64* offset,
                                                           void* client) {
    auto* self = static_cast<TFlacConverter*>(client);
    if (!self->file->IsSeekable())
        return FLAC__STREAM_ENCODER_TELL_STATUS_UNSUPPORTED;
    *offset = self->position;
    return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
}

void TFlacConverter::AddSeekPoint(uint64_t sample, uint64_t at, uint32_t frameSamples) {
    // Runs only once a point is due and a seek table block exists.
    if (sample < nextPointSample || seekTableOffset == 0)
        return;
    if (pointCount == kSeekPoints) {
        // Full: every other point goes, the rest still span the whole file.
        for (int i = 0; i < kSeekPoints / 2; ++i)
            points[i] = points[static_cast<size_t>(i) * 2];
        // Example with four slots: points at 0, 100, 200 and 300 with spacing 100 keep 0 and 200,
        // the spacing becomes 200 and the next point is due at 400.
        pointCount = kSeekPoints / 2;
        pointSpacing *= 2;
        nextPointSample = points[pointCount - 1].sample + pointSpacing;
        if (sample < nextPointSample)
            return;
    }
    // The offset is counted from the first audio frame. The next point falls at the next multiple
    // of the spacing above sample: spacing 1000 and a frame at 4096 give 5000.
    points[pointCount++] = {sample, at - audioOffset, frameSamples};
    nextPointSample = (sample / pointSpacing + 1) * pointSpacing;
}

void TFlacConverter::WriteSeekTable() {
    if (seekTableOffset == 0 || pointCount == 0 || !file->IsSeekable())
        return;
    // Each point takes 18 bytes: the sample number and the offset as 8 big-endian bytes each, then
    // the frame's sample count in 2.
    std::vector<uint8_t> bytes(static_cast<size_t>(pointCount) * kSeekPointBytes);
    for (int i = 0; i < pointCount; ++i) {
        uint8_t* at = bytes.data() + static_cast<size_t>(i) * kSeekPointBytes;
        PutBe(at, points[i].sample, 8);
        PutBe(at + 8, points[i].offset, 8);
        PutBe(at + 16, points[i].frameSamples, 2);
    }
    // Past the block's header; the placeholders after the last point stay.
    file->WriteAt(bytes.data(), bytes.size(), seekTableOffset + 4);
}

void TFlacConverter::FailEncoder() {
    // A failure raised inside a callback, such as a failed file write, is the cause and is thrown
    // first. After that, a verify mismatch is told apart from any other encoder failure. Every
    // path throws.
    if (callbackError) {
        std::exception_ptr failure = callbackError;
        callbackError = nullptr;
        std::rethrow_exception(failure);
    }
    const auto state = flac->FLAC__stream_encoder_get_state(encoder);
    if (state == FLAC__STREAM_ENCODER_VERIFY_MISMATCH_IN_AUDIO_DATA ||
        state == FLAC__STREAM_ENCODER_VERIFY_DECODER_ERROR) {
        throw EEngineError("The FLAC encoder's check found that \"" + file->Name() +
                           "\" would not decode to what was recorded.");
    }
    throw EEngineError("The FLAC encoder failed while writing \"" + file->Name() + "\".");
}

void TFlacConverter::Encode(const int32_t* interleaved, int frames) {
    if (!flac->FLAC__stream_encoder_process_interleaved(encoder, interleaved,
                                                        static_cast<uint32_t>(frames))) {
        writeFailed = true;
        FailEncoder();
    }
}

int TFlacConverter::Write(const int16_t* samples, int byteCount) {
    // After a failed write the file ends at what was written before it.
    if (file == nullptr || writeFailed)
        return 0;
    // Uses openFormat, fixed at StartStream, so a format change while recording does not alter
    // this file. At 16 bits stereo a frame is 4 bytes, so a byteCount of 4098 gives 1024 frames
    // and the 2 extra bytes are dropped.
    const int bytesPerFrame = openFormat.BitsPerSample / 8 * openFormat.Channels;
    const int frames = byteCount / bytesPerFrame;
    if (frames < 1)
        return 0;
    hadAudio = true;
    written = 0;
    const auto* pcm = reinterpret_cast<const uint8_t*>(samples);
    // Chunks of at most kFramesPerHandOver frames keep each conversion within the buffer allocated
    // in StartStream.
    for (int done = 0; done < frames;) {
        const int n = std::min(frames - done, kFramesPerHandOver);
        FlacSamplesFromPcm(pcm + static_cast<ptrdiff_t>(done) * bytesPerFrame, n * bytesPerFrame,
                           openFormat.BitsPerSample, convertBuffer.get());
        Encode(convertBuffer.get(), n);
        done += n;
    }
    file->SyncIfDue();
    // The bytes libFLAC wrote during this call, which can be 0 while it buffers a frame.
    return written;
}

// With reportClose false, an error from closing the file is not thrown, so an earlier failure
// stays the one reported.
void TFlacConverter::ReleaseStream(bool reportClose) {
    if (encoder != nullptr) {
        // Deleted unfinished, libFLAC writes nothing more.
        flac->FLAC__stream_encoder_delete(encoder);
        encoder = nullptr;
    }
    if (comments != nullptr) {
        flac->FLAC__metadata_object_delete(comments);
        comments = nullptr;
    }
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

void TFlacConverter::Close() {
    if (file == nullptr)
        return;
    // A stream whose write failed is not finished: its header would count audio that is missing.
    const bool failedBefore = writeFailed;
    // A stream without audio is not finished either; ReleaseStream discards it.
    if (!failedBefore && hadAudio) {
        try {
            written = 0;
            // The last block, then STREAMINFO and the seek table.
            if (!flac->FLAC__stream_encoder_finish(encoder)) {
                writeFailed = true;
                FailEncoder();
            }
            // Done after finish, so the collected points are the last thing written into the seek
            // table block.
            WriteSeekTable();
        } catch (const std::exception&) {
            // The failure that ended the stream is the one told, not what releasing it adds.
            ReleaseStream(false);
            throw;
        }
    }
    ReleaseStream(!failedBefore);
}

bool TFlacConverter::SwitchFile(const std::string& name) {
    if (file == nullptr)
        return Open(name, 0);
    // The new file first: if it cannot be made, the recording goes on into the old one.
    int err = 0;
    std::unique_ptr<TOutputFile> next = CreateStreamOutput(name, err);
    // ENXIO is thrown rather than returned as false; any other failure to make the new file
    // returns false with the old one still open.
    if (err == ENXIO)
        throw EEngineError(CreateErrorText(name, err));
    if (next == nullptr)
        return false;
    Close();
    // Checked after Close, so an unsupported bit depth ends the old file and returns false with
    // none open.
    if (format.BitsPerSample != 8 && format.BitsPerSample != 16 && format.BitsPerSample != 24)
        return false;
    return StartStream(std::move(next));
}

bool TFlacConverter::SaveSettings(TPerm& perm) {
    // Only the format's result is returned; the level and Verify writes are not checked.
    const bool ok = SaveSampleFormat(format, perm);
    perm.WriteInteger("CompressionLevel", CompressionLevel);
    perm.WriteBool("Verify", Verify);
    return ok;
}

bool TFlacConverter::LoadSettings(TPerm& perm) {
    // A level refused after this point leaves the new format set; TConverters::LoadSingle then
    // restores the earlier settings from its snapshot.
    if (!LoadInputFormat(perm))
        return false;
    const int32_t level = perm.ReadInteger("CompressionLevel", CompressionLevel);
    // A level libFLAC does not have is not a setting: the section is refused.
    if (level < 0 || level > kMaxLevel)
        return false;
    CompressionLevel = level;
    Verify = perm.ReadBool("Verify", Verify);
    return true;
}
