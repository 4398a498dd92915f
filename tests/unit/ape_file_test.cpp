// The APE file around the frames: descriptor, header, seek table, checksum, stored WAVE header and
// trailer, refused formats, failed writes, and files cut off while they are written.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "ape_signals.h"
#include "compressor.h"
#include "test_support.h"

namespace {

using macdll::TApeCompressor;

// Blocks per frame below level 4000, matching what the header stores at offset 56.
constexpr int kFrame = 73728;

// Little-endian read of 4 bytes at at; the caller must make sure at + 3 is inside s. The top byte
// is widened before shifting by 24 so it never lands in an int's sign bit.
uint32_t U32(const std::string& s, size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8 |
                                 static_cast<uint8_t>(s[at + 2]) << 16 |
                                 static_cast<uint32_t>(static_cast<uint8_t>(s[at + 3])) << 24);
}

uint32_t U16(const std::string& s, size_t at) {
    // Little-endian read of 2 bytes at at.
    return static_cast<uint32_t>(static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8);
}

// Writes the bytes to a temporary file and runs md5sum on it. The first 32 characters of its
// output are the hex digest, before the file name.
std::string Md5Hex(const std::string& bytes) {
    TempDir dir;
    WriteText(dir.File("in"), bytes);
    int code = 0;
    return RunProgram({"/usr/bin/md5sum", dir.File("in")}, code).substr(0, 32);
}

// Lower-case hex, high nibble first, the same form md5sum prints, so the two strings can be
// compared directly.
std::string Hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (char c : bytes) {
        out += kDigits[static_cast<uint8_t>(c) >> 4];
        out += kDigits[static_cast<uint8_t>(c) & 15];
    }
    return out;
}

// Prints sample_rate|channels|duration_ts on one line without keys; duration_ts is the total
// number of blocks.
std::string Probe(const std::string& path) {
    int code = 0;
    return RunProgram({"/usr/bin/ffprobe", "-v", "error", "-show_entries",
                       "stream=sample_rate,channels,duration_ts", "-of", "compact=p=0:nk=1", path},
                      code);
}

// Where the file system cannot take blocks out of a file (tmpfs), the frames are moved up to a
// table of exactly one entry per frame.
TEST(ApeFile, AShortFileOnTmpfsGetsATableOfItsFrames) {
    if (!std::filesystem::is_directory("/dev/shm"))
        GTEST_SKIP() << "no /dev/shm";
    // The process id keeps parallel runs from sharing one file.
    const std::string path = "/dev/shm/quillwave-ape-" + std::to_string(::getpid()) + ".ape";
    std::filesystem::remove(path);
    // Two full frames and 5000 blocks, which gives three frames.
    const std::vector<uint8_t> pcm = MakeApeSignal(ApeSignal::kMusic, 2 * kFrame + 5000, 2, 16);
    TApeCompressor c;
    const MacWaveFormat w = PcmWave(48000, 16, 2);
    ASSERT_EQ(c.Start(path.c_str(), &w, -1, 2000, nullptr, -1), MAC_OK);
    ASSERT_EQ(c.AddData(pcm.data(), static_cast<int>(pcm.size())), MAC_OK);
    ASSERT_EQ(c.Finish(nullptr, 0), MAC_OK);
    const std::string f = ReadText(path);
    // Three entries of 4 bytes.
    EXPECT_EQ(U32(f, 16), 12u);
    // Frame 0 starts right after the table at 76 + 12 = 88.
    EXPECT_EQ(U32(f, 76), 88u);
    // Digest order: frame data, the 24 header bytes at 52, then the table.
    const std::string hashed = f.substr(88) + f.substr(52, 24) + f.substr(76, 12);
    EXPECT_EQ(Hex(f.substr(36, 16)), Md5Hex(hashed));
    EXPECT_EQ(Probe(path), "48000|2|" + std::to_string(2 * kFrame + 5000) + "\n");
    std::string errors;
    EXPECT_EQ(DecodeApe(path, 16, errors), std::string(pcm.begin(), pcm.end())) << errors;
    std::filesystem::remove(path);
}

TEST(ApeFile, LayoutSeekTableAndChecksum) {
    TempDir dir;
    const std::string path = dir.File("a.ape");
    const std::vector<uint8_t> pcm = MakeApeSignal(ApeSignal::kMusic, 2 * kFrame + 5000, 2, 16);
    TApeCompressor c;
    const MacWaveFormat w = PcmWave(48000, 16, 2);
    ASSERT_EQ(c.Start(path.c_str(), &w, -1, 2000, nullptr, -1), MAC_OK);
    ASSERT_EQ(c.AddData(pcm.data(), static_cast<int>(pcm.size())), MAC_OK);
    ASSERT_EQ(c.Finish(nullptr, 0), MAC_OK);

    const std::string f = ReadText(path);
    ASSERT_GT(f.size(), 76u);
    EXPECT_EQ(f.substr(0, 4), "MAC ");
    EXPECT_EQ(U16(f, 4), 3990u);
    // The value at 8 equals the header's offset and the value at 12 its length, the same range the
    // checksum hashes as f.substr(52, 24).
    EXPECT_EQ(U32(f, 8), 52u);
    EXPECT_EQ(U32(f, 12), 24u);
    // A short file's table has one entry per frame also where the file system could take the
    // unused ones out in whole blocks, so the file is the one Windows gets.
    const uint32_t tableBytes = U32(f, 16);
    // Three frames: 2 × 73728 + 5000 blocks.
    EXPECT_EQ(tableBytes, 3u * 4);
    EXPECT_EQ(U32(f, 20), 0u);  // no stored WAVE header
    const size_t dataStart = 76 + tableBytes;
    // Offset 24 holds the length of the frame data, which here runs to the end of the file because
    // there is no trailer.
    EXPECT_EQ(U32(f, 24), f.size() - dataStart);
    EXPECT_EQ(U32(f, 28), 0u);
    // Offset 32 is the trailer's length, zero here; the stored-header test checks it against a
    // real trailer.
    EXPECT_EQ(U32(f, 32), 0u);
    EXPECT_EQ(U16(f, 52), 2000u);
    EXPECT_EQ(U16(f, 54), 32u);  // the decoder creates the WAVE header
    // Offset 56 holds blocks per frame, 60 the blocks in the last frame and 64 the frame count:
    // 147456 + 5000 blocks give 3 frames, the last of 5000.
    EXPECT_EQ(U32(f, 56), static_cast<uint32_t>(kFrame));
    EXPECT_EQ(U32(f, 60), 5000u);
    EXPECT_EQ(U32(f, 64), 3u);
    // Then bits per sample, channels and sample rate.
    EXPECT_EQ(U16(f, 68), 16u);
    EXPECT_EQ(U16(f, 70), 2u);
    EXPECT_EQ(U32(f, 72), 48000u);
    // Frame 0 follows the table; the rest of the table is zero.
    EXPECT_EQ(U32(f, 76), dataStart);
    // Entries increase strictly, since every frame takes some bytes.
    EXPECT_GT(U32(f, 80), U32(f, 76));
    EXPECT_GT(U32(f, 84), U32(f, 80));
    EXPECT_EQ(dataStart, 88u);
    // Checksum: frame data, header, seek table.
    const std::string hashed = f.substr(dataStart) + f.substr(52, 24) + f.substr(76, tableBytes);
    // The 16 bytes at 36 hold the digest.
    EXPECT_EQ(Hex(f.substr(36, 16)), Md5Hex(hashed));
    EXPECT_EQ(Probe(path), "48000|2|" + std::to_string(2 * kFrame + 5000) + "\n");
}

TEST(ApeFile, StoredWaveHeaderTrailerAndKnownLength) {
    TempDir dir;
    const std::string path = dir.File("b.ape");
    // Mono, kFrame + 10 blocks: a full frame and a 10-block frame.
    const std::vector<uint8_t> pcm = MakeApeSignal(ApeSignal::kMusic, kFrame + 10, 1, 16);
    WriteApeWave(dir.File("h.wav"), 22050, 16, 1, pcm);
    // WriteApeWave's header is 44 bytes: 12 for RIFF, 24 for the fmt chunk and 8 for the data
    // chunk's head.
    const std::string header = ReadText(dir.File("h.wav")).substr(0, 44);
    // The length is given explicitly so the embedded zero bytes are kept, 12 bytes in all.
    const std::string trailer("LIST\4\0\0\0abcd", 12);
    TApeCompressor c;
    const MacWaveFormat w = PcmWave(22050, 16, 1);
    // With the length known, the table is sized for that many frames instead of being reserved,
    // and the 44-byte header is stored in the file.
    ASSERT_EQ(c.Start(path.c_str(), &w, static_cast<int>(pcm.size()), 3000, header.data(), 44), MAC_OK);
    ASSERT_EQ(c.AddData(pcm.data(), static_cast<int>(pcm.size())), MAC_OK);
    ASSERT_EQ(
        c.Finish(reinterpret_cast<const unsigned char*>(trailer.data()), static_cast<int>(trailer.size())),
        MAC_OK);

    const std::string f = ReadText(path);
    EXPECT_EQ(U32(f, 16), 2u * 4);  // two frames' worth of table for the length given
    EXPECT_EQ(U32(f, 20), 44u);
    EXPECT_EQ(U32(f, 32), trailer.size());
    // No flag is set, because the file stores its own WAVE header.
    EXPECT_EQ(U16(f, 54), 0u);
    // The stored header sits after the two-entry table at 76 + 8.
    EXPECT_EQ(f.substr(84, 44), header);
    EXPECT_EQ(f.substr(f.size() - trailer.size()), trailer);
    const size_t dataStart = 84 + 44;
    const std::string data = f.substr(dataStart, U32(f, 24));
    EXPECT_EQ(dataStart + data.size() + trailer.size(), f.size());
    // With a stored header and a trailer, the digest covers header, frame data and trailer, then
    // the 24 header bytes and the 8 table bytes.
    EXPECT_EQ(Hex(f.substr(36, 16)), Md5Hex(header + data + trailer + f.substr(52, 24) + f.substr(76, 8)));
    std::string errors;
    EXPECT_TRUE(DecodeApe(path, 16, errors) == AsText(pcm));
    EXPECT_EQ(errors, "");
}

TEST(ApeFile, FfmpegNoticesAFlippedChecksumBit) {
    TempDir dir;
    const std::string path = dir.File("c.ape");
    // 3000 blocks, so a single frame.
    const std::vector<uint8_t> pcm = MakeApeSignal(ApeSignal::kMusic, 3000, 2, 16);
    TApeCompressor c;
    const MacWaveFormat w = PcmWave(44100, 16, 2);
    ASSERT_EQ(c.Start(path.c_str(), &w, -1, 2000, nullptr, -1), MAC_OK);
    ASSERT_EQ(c.AddData(pcm.data(), static_cast<int>(pcm.size())), MAC_OK);
    ASSERT_EQ(c.Finish(nullptr, 0), MAC_OK);
    std::string f = ReadText(path);
    // The first table entry is the file offset of frame 0.
    const size_t first = U32(f, 76);
    f[first + 1] = static_cast<char>(f[first + 1] ^ 0x10);  // inside the frame's CRC word
    WriteText(path, f);
    std::string errors;
    DecodeApe(path, 16, errors);
    // crccheck in DecodeApe's ffmpeg arguments makes the bad frame be reported.
    EXPECT_NE(errors.find("CRC mismatch"), std::string::npos) << errors;
}

TEST(ApeFile, RefusesWhatItCannotWrite) {
    TempDir dir;
    const std::string path = dir.File("r.ape");
    const struct {
        MacWaveFormat wave;
        int level;
    } refused[] = {
        {PcmWave(44100, 16, 3), 2000}, {PcmWave(44100, 12, 2), 2000}, {PcmWave(44100, 32, 2), 2000},
        {PcmWave(0, 16, 2), 2000},     {PcmWave(44100, 16, 2), 1500}, {PcmWave(44100, 16, 2), 6000},
        {PcmWave(44100, 16, 2), 0},    {PcmWave(44100, 16, 0), 2000},
    };
    for (const auto& r : refused) {
        TApeCompressor c;
        EXPECT_EQ(c.Start(path.c_str(), &r.wave, -1, r.level, nullptr, -1), MAC_ERROR_FORMAT);
        // A refused Start leaves no file behind.
        EXPECT_FALSE(std::filesystem::exists(path));
    }
    MacWaveFormat wrongAlign = PcmWave(44100, 16, 2);
    // 2 does not match 2 channels × 16 bits / 8 = 4.
    wrongAlign.blockAlign = 2;
    MacWaveFormat notPcm = PcmWave(44100, 16, 2);
    // Any tag other than 1 is not taken as PCM.
    notPcm.formatTag = 3;
    for (const MacWaveFormat& wave : {wrongAlign, notPcm}) {
        TApeCompressor c;
        EXPECT_EQ(c.Start(path.c_str(), &wave, -1, 2000, nullptr, -1), MAC_ERROR_FORMAT);
    }

    const MacWaveFormat w = PcmWave(44100, 16, 2);
    TApeCompressor missing;
    // Cleared so the check below sees only what Start left.
    errno = 0;
    EXPECT_EQ(missing.Start(dir.File("no/such/folder.ape").c_str(), &w, -1, 2000, nullptr, -1),
              MAC_ERROR_CREATE_FILE);
    EXPECT_EQ(errno, ENOENT);
    // After a failed Start the compressor stays unstarted, so even an empty AddData or Finish
    // reports a state error.
    EXPECT_EQ(missing.AddData(nullptr, 0), MAC_ERROR_STATE);
    EXPECT_EQ(missing.Finish(nullptr, 0), MAC_ERROR_STATE);

    TApeCompressor c;
    // A null path is an argument error and leaves the compressor unstarted, so the next Start
    // still succeeds.
    EXPECT_EQ(c.Start(nullptr, &w, -1, 2000, nullptr, -1), MAC_ERROR_ARGUMENT);
    ASSERT_EQ(c.Start(path.c_str(), &w, -1, 2000, nullptr, -1), MAC_OK);
    EXPECT_EQ(c.Start(path.c_str(), &w, -1, 2000, nullptr, -1), MAC_ERROR_STATE);
    // Bad arguments while open fail the call but leave the compressor open, so Finish still
    // succeeds.
    EXPECT_EQ(c.AddData(nullptr, 4), MAC_ERROR_ARGUMENT);
    EXPECT_EQ(c.AddData(nullptr, -1), MAC_ERROR_ARGUMENT);
    EXPECT_EQ(c.Finish(nullptr, 0), MAC_OK);
    // Once finished, the compressor accepts no further Finish.
    EXPECT_EQ(c.Finish(nullptr, 0), MAC_ERROR_STATE);
}

// Decoders refuse a file without frames; a recording without audio gets one empty frame.
TEST(ApeFile, ARecordingWithoutAudioStillOpens) {
    TempDir dir;
    const std::string path = dir.File("e.ape");
    TApeCompressor c;
    const MacWaveFormat w = PcmWave(8000, 16, 1);
    ASSERT_EQ(c.Start(path.c_str(), &w, -1, 1000, nullptr, -1), MAC_OK);
    ASSERT_EQ(c.Finish(nullptr, 0), MAC_OK);
    const std::string f = ReadText(path);
    // No blocks in the last frame, but still one frame, so a decoder can open the file.
    EXPECT_EQ(U32(f, 60), 0u);
    EXPECT_EQ(U32(f, 64), 1u);
    EXPECT_EQ(Probe(path), "8000|1|0\n");
}

// A copy of the file taken after any finished frame is a complete file up to that frame: what a
// crash or a kill leaves behind.
TEST(ApeFile, EveryFinishedFrameIsReadableAtOnce) {
    TempDir dir;
    const std::string path = dir.File("k.ape");
    // Three full frames and 5000 blocks, the last frame coming only at Finish.
    const std::vector<uint8_t> pcm = MakeApeSignal(ApeSignal::kMusic, 3 * kFrame + 5000, 2, 16);
    TApeCompressor c;
    const MacWaveFormat w = PcmWave(44100, 16, 2);
    ASSERT_EQ(c.Start(path.c_str(), &w, -1, 3000, nullptr, -1), MAC_OK);
    // 16-bit stereo takes 4 bytes per block.
    const size_t frameBytes = size_t{kFrame} * 4;
    for (int frames = 1; frames <= 3; ++frames) {
        // A frame and a bit: the bit waits in the library.
        const size_t from = (frames - 1) * frameBytes + (frames > 1 ? 4000 : 0);
        const size_t to = frames * frameBytes + 4000;
        ASSERT_EQ(c.AddData(pcm.data() + from, static_cast<int>(to - from)), MAC_OK);
        const std::string copy = dir.File("copy.ape");
        // The copy is taken while the compressor is still open and must decode, without errors, to
        // exactly the frames finished so far.
        WriteText(copy, ReadText(path));
        std::string errors;
        const std::string decoded = DecodeApe(copy, 16, errors);
        EXPECT_EQ(errors, "") << frames;
        EXPECT_TRUE(decoded == AsText(pcm).substr(0, frames * frameBytes)) << frames;
    }
    ASSERT_EQ(
        c.AddData(pcm.data() + 3 * frameBytes + 4000, static_cast<int>(pcm.size() - 3 * frameBytes - 4000)),
        MAC_OK);
    ASSERT_EQ(c.Finish(nullptr, 0), MAC_OK);
    std::string errors;
    EXPECT_TRUE(DecodeApe(path, 16, errors) == AsText(pcm));
}

// A write that fails (here the file size limit) is reported with its reason, and the file keeps
// every frame finished before it.
TEST(ApeFile, AFailedWriteIsReportedAndTheFileKeepsItsFrames) {
    TempDir dir;
    const std::string path = dir.File("full.ape");
    // Noise barely compresses, so each frame is close to its raw size and the limit is reached
    // within a few frames.
    const std::vector<uint8_t> pcm = MakeApeSignal(ApeSignal::kNoise, 4 * kFrame, 2, 16);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of ending the process.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    // 76 + 262144 + 2 × 73728 × 4 = 852044 bytes.
    limited.rlim_cur = 76 + 65536 * 4 + 2 * kFrame * 4;  // room for about two frames of noise
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    int addResult = MAC_OK;
    int addErrno = 0;
    int finishResult = MAC_OK;
    {
        TApeCompressor c;
        const MacWaveFormat w = PcmWave(44100, 16, 2);
        if (c.Start(path.c_str(), &w, -1, 2000, nullptr, -1) == MAC_OK) {
            // 4 frames of 16-bit stereo are 1179648 bytes, exactly 72 pieces of 16384, and the
            // loop stops at the first failure.
            for (size_t done = 0; done < pcm.size() && addResult == MAC_OK; done += 16384) {
                addResult = c.AddData(pcm.data() + done, 16384);
                // Read straight after each call, so the last value belongs to the failing call.
                addErrno = errno;
            }
            // Once a write has failed, every later AddData fails too.
            EXPECT_EQ(c.AddData(pcm.data(), 4), MAC_ERROR_WRITE);
            finishResult = c.Finish(nullptr, 0);
        }
    }
    // Restored before the decode, because ffmpeg as a child process would inherit the file size
    // limit.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(addResult, MAC_ERROR_WRITE);
    EXPECT_EQ(addErrno, EFBIG);
    EXPECT_EQ(finishResult, MAC_ERROR_WRITE);
    std::string errors;
    const std::string decoded = DecodeApe(path, 16, errors);
    EXPECT_EQ(errors, "");
    // At least one whole frame survives, only whole frames, and they match the start of the input.
    EXPECT_GE(decoded.size(), size_t{kFrame} * 4);
    EXPECT_EQ(decoded.size() % (size_t{kFrame} * 4), 0u);
    EXPECT_TRUE(decoded == AsText(pcm).substr(0, decoded.size()));
}

}  // namespace
