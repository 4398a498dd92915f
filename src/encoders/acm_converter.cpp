/*
 * Turns the engine's interleaved 16-bit PCM into a WAVE file in a chosen format. The input format
 * is kept as 18 format bytes and the output as up to maxFormatSize bytes; Open parses both, opens
 * a TAcmStream, allocates buffers and writes the headers up to the data chunk. Write accepts whole
 * frames and either copies them straight through or converts whole source blocks, keeping any
 * partial block in carry. Close converts that tail padded with silence, sets the sample count and
 * closes the file, and Release drops everything so Open can run again. SaveSettings and
 * LoadSettings keep both formats in a TPerm.
 */
#include "encoders/acm_converter.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <new>

#include "core/engine_error.h"
#include "encoders/acm/acm_manager.h"
#include "encoders/riff_tags.h"
#include "settings/perm.h"
#include "settings/sample_format_settings.h"

namespace {

// Working buffers are sized for this when the caller names no block size.
constexpr int kDefaultBlockBytes = 16384;

}  // namespace

// The output buffer is sized from maxFormatSize, so that member must be initialised first, which
// C++ decides by declaration order.
TACMConverter::TACMConverter()
    : format{44100, 16, 2},
      maxFormatSize(AcmMaxFormatSize()),
      outputWaveFormat(std::make_unique<uint8_t[]>(static_cast<size_t>(maxFormatSize))) {
    setInputFormat(format);
    PcmAcmFormat(44100, 16, 2).ToBytes(outputWaveFormat.get());
}

// Close can throw, and an exception leaving a destructor would end the program.
TACMConverter::~TACMConverter() {
    try {
        Close();
    } catch (const std::exception&) {
        // The file is closed; what could not be written is lost either way.
    }
}

// Example: 44100 Hz, 16 bits, 2 channels give BlockAlign 4 and 176400 bytes per second.
void TACMConverter::setInputFormat(const TSampleFormat& value) {
    format = value;
    TAcmFormat f;
    f.FormatTag = kWaveFormatPcm;
    f.Channels = static_cast<uint16_t>(value.Channels);
    f.SamplesPerSec = static_cast<uint32_t>(value.Rate);
    f.BitsPerSample = static_cast<uint16_t>(value.BitsPerSample);
    f.BlockAlign = static_cast<uint16_t>(value.Channels * value.BitsPerSample / 8);
    f.AvgBytesPerSec = f.BlockAlign * f.SamplesPerSec;
    f.ToBytes(inputWaveFormat.data());
}

// Returns false when already open, when a format cannot be parsed or is not 16-bit input, when no
// stream can be opened, or when buffers cannot be allocated. It throws when the file cannot be
// opened for a reason other than memory, or when writing the headers fails, after releasing.
bool TACMConverter::Open(const std::string& fileName, int maxBlockBytes) {
    if (IsOpen())
        return false;
    // Kept so SwitchFile can reopen with the same size.
    blockSize = maxBlockBytes;
    TAcmFormat source;
    TAcmFormat dest;
    // The engine delivers 16-bit samples whatever the stored format says.
    if (!TAcmFormat::FromBytes(inputWaveFormat.data(), 18, source) || source.BitsPerSample != 16 ||
        !TAcmFormat::FromBytes(outputWaveFormat.get(), maxFormatSize, dest)) {
        return false;
    }
    // A destination the codecs cannot make from this input leaves no file behind.
    std::unique_ptr<TAcmStream> opened = TAcmStream::Open(source, dest);
    if (!opened)
        return false;
    const int sourceBlock = opened->SourceBlockBytes();
    const int largest = std::max(blockSize > 0 ? blockSize : kDefaultBlockBytes, sourceBlock);
    // Example: no block size given and a source block under 16384 bytes leave room for the output
    // of 16384 input bytes plus one destination block.
    outputBufferSize = static_cast<int>(opened->DestSizeFor(largest)) + opened->DestBlockBytes();
    outputBuffer.reset(new (std::nothrow) uint8_t[static_cast<size_t>(outputBufferSize)]);
    // carry holds a source block that is not yet complete.
    carry.reset(new (std::nothrow) uint8_t[static_cast<size_t>(sourceBlock)]);
    int err = 0;
    if (!outputBuffer || !carry || !file.Open(fileName, 65536, &err)) {
        outputBuffer.reset();
        carry.reset();
        if (err != 0 && err != ENOMEM)
            throw EEngineError(CreateErrorText(fileName, err));
        return false;
    }
    stream = std::move(opened);
    carryBytes = 0;
    framesIn = 0;
    framesEncoded = 0;
    sourceFrameBytes = source.BlockAlign;
    // Matching 16-bit PCM needs no conversion, so Write sends the bytes straight to the file.
    passThrough =
        dest.FormatTag == kWaveFormatPcm && dest.BitsPerSample == 16 && dest.Channels == source.Channels;
    try {
        file.SetSizeLimit(sizeLimit);
        file.SetDataUnit(dest.BlockAlign);
        file.SetSyncBytes(std::max<uint32_t>(dest.AvgBytesPerSec, 4096));
        file.CreateRiff("WAVE");
        file.CreateChunk("fmt ");
        uint8_t bytes[kAcmMaxFormatSize];
        dest.ToBytes(bytes);
        // PCM keeps the 16-byte form; other formats carry their extra size, even when it is 0.
        file.Write(bytes, dest.FormatTag == kWaveFormatPcm && dest.ExtraSize == 0 ? 16 : dest.Size());
        file.Ascend();
        // Formats other than PCM get a fact chunk whose four zero bytes hold the sample count,
        // updated as frames are encoded.
        if (dest.FormatTag != kWaveFormatPcm) {
            file.CreateChunk("fact");
            const uint8_t zero[4] = {};
            file.Write(zero, 4);
            file.MarkSampleCountField();
            file.Ascend();
        }
        WriteInfoList(file, FileTagsAt(tags, std::time(nullptr)));
        file.CreateChunk("data");
        file.Sync();
    } catch (...) {
        Release();
        throw;
    }
    return true;
}

int TACMConverter::WriteEncoded(const uint8_t* data, int bytes) {
    file.Write(data, static_cast<size_t>(bytes));
    return bytes;
}

// The caller passes whole source blocks. Each Convert may consume several of them, and frames are
// counted from the bytes consumed.
int TACMConverter::ConvertBlocks(const uint8_t* source, int bytes) {
    int written = 0;
    while (bytes >= stream->SourceBlockBytes()) {
        int consumed = 0;
        const int n = stream->Convert(reinterpret_cast<const int16_t*>(source), bytes, outputBuffer.get(),
                                      outputBufferSize, consumed);
        framesEncoded += static_cast<uint64_t>(consumed / sourceFrameBytes);
        file.SetSampleCount(framesEncoded);
        written += WriteEncoded(outputBuffer.get(), n);
        source += consumed;
        bytes -= consumed;
    }
    return written;
}

// Returns the encoded bytes written, which may be 0 while input waits in carry. A trailing partial
// frame is dropped. Example: 4-byte frames and 4098 bytes use 4096.
int TACMConverter::Write(const int16_t* samples, int byteCount) {
    if (!IsOpen() || byteCount <= 0)
        return 0;
    int bytes = byteCount - byteCount % sourceFrameBytes;
    // Counts every accepted frame, including those still in carry, so Close can give the true
    // length.
    framesIn += static_cast<uint64_t>(bytes / sourceFrameBytes);
    const auto* p = reinterpret_cast<const uint8_t*>(samples);
    if (passThrough) {
        framesEncoded = framesIn;
        file.SetSampleCount(framesEncoded);
        return WriteEncoded(p, bytes);
    }
    const int sourceBlock = stream->SourceBlockBytes();
    int written = 0;
    // Finishes the partly filled block first. Example: a 4068-byte block with 1000 bytes carried
    // and 3000 new bytes takes 3068, converts the block, and carries none.
    if (carryBytes > 0) {
        const int n = std::min(bytes, sourceBlock - carryBytes);
        std::memcpy(carry.get() + carryBytes, p, static_cast<size_t>(n));
        carryBytes += n;
        p += n;
        bytes -= n;
        if (carryBytes < sourceBlock)
            return 0;
        carryBytes = 0;
        written += ConvertBlocks(carry.get(), sourceBlock);
    }
    // Converts as many whole blocks as fit and keeps the rest for the next call.
    const int whole = bytes - bytes % sourceBlock;
    written += ConvertBlocks(p, whole);
    carryBytes = bytes - whole;
    std::memcpy(carry.get(), p + whole, static_cast<size_t>(carryBytes));
    return written;
}

// Runs after failures and after a normal close alike, leaving no stream or buffers behind.
void TACMConverter::Release() {
    file.Abandon();
    stream.reset();
    outputBuffer.reset();
    carry.reset();
    carryBytes = 0;
}

void TACMConverter::Close() {
    if (!IsOpen())
        return;
    // No audio, no file: an existing file of the name stays as it was.
    if (framesIn == 0) {
        Release();
        return;
    }
    try {
        if (carryBytes > 0) {
            // The tail becomes one last block, padded with silence.
            const int sourceBlock = stream->SourceBlockBytes();
            std::memset(carry.get() + carryBytes, 0, static_cast<size_t>(sourceBlock - carryBytes));
            carryBytes = 0;
            ConvertBlocks(carry.get(), sourceBlock);
        }
        // framesIn, not framesEncoded, so the silence padding the last block is not counted.
        file.SetSampleCount(framesIn);
        file.Close();
    } catch (...) {
        Release();
        throw;
    }
    Release();
}

// Close may throw before the new file is opened.
bool TACMConverter::SwitchFile(const std::string& fileName) {
    Close();
    return Open(fileName, blockSize);
}

bool TACMConverter::SaveSettings(TPerm& perm) {
    const bool ok = SaveSampleFormat(format, perm);
    perm.WriteInteger("InSize", 18);
    perm.WriteBinary("In", inputWaveFormat.data(), 18);
    // Stores 18 bytes plus the extra size held at bytes 16 and 17, capped at the buffer. Example:
    // Microsoft ADPCM with 32 extra bytes stores 50.
    const int outSize = std::min(18 + GetLe16(outputWaveFormat.get() + 16), maxFormatSize);
    perm.WriteInteger("OutSize", outSize);
    perm.WriteBinary("Out", outputWaveFormat.get(), outSize);
    return ok;
}

bool TACMConverter::LoadSettings(TPerm& perm) {
    const int32_t inSize = perm.ReadInteger("InSize", -1);
    const int32_t outSize = perm.ReadInteger("OutSize", -1);
    TSampleFormat loaded = format;
    // The defaults of -1 make missing sizes fail. Everything is read into temporaries, so a
    // failure leaves the current formats unchanged.
    if (!LoadSampleFormat(loaded, perm) || inSize != 18 || outSize < 0 || outSize > maxFormatSize)
        return false;
    auto buffer = std::make_unique<uint8_t[]>(static_cast<size_t>(maxFormatSize));
    std::array<uint8_t, 18> in{};
    if (!perm.ReadBinary("In", in.data(), 18) || !perm.ReadBinary("Out", buffer.get(), outSize))
        return false;
    inputWaveFormat = in;
    outputWaveFormat = std::move(buffer);
    // Rebuilds the input bytes from the loaded sample format, so they replace the 18 bytes just
    // read.
    setInputFormat(loaded);
    return true;
}
