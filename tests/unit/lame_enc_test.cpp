// The MP3 converter over the encoder library: what each setting tells libmp3lame, the record's
// layout, stored settings, and the library's refusals.
#ifdef QUILLWAVE_LAME_ENC_PATH

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/engine_error.h"
#include "encoders/lame_converter.h"
#include "lame_enc_internal.h"
#include "settings/ini_file_perm.h"
#include "test_support.h"

namespace {

std::vector<int16_t> Noise(int frames, int channels) {
    std::vector<int16_t> s(static_cast<size_t>(frames * channels));
    uint32_t x = 777;
    for (auto& v : s) {
        x = x * 1664525u + 1013904223u;
        v = static_cast<int16_t>(static_cast<int32_t>(x >> 16) - 32768);
    }
    return s;
}

// Holds the library loaded by its path in the build, so the converter's search by name finds it
// among the loaded ones.
class LameEnc : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { library = ::dlopen(QUILLWAVE_LAME_ENC_PATH, RTLD_NOW | RTLD_LOCAL); }
    static void TearDownTestSuite() {
        if (library != nullptr)
            ::dlclose(library);
        library = nullptr;
    }
    void SetUp() override {
        ASSERT_NE(library, nullptr) << ::dlerror();
        init = reinterpret_cast<BE_INIT_STREAM>(::dlsym(library, "beInitStream"));
        encode = reinterpret_cast<BE_ENCODE_CHUNK>(::dlsym(library, "beEncodeChunk"));
        deinit = reinterpret_cast<BE_DEINIT_STREAM>(::dlsym(library, "beDeinitStream"));
        close = reinterpret_cast<BE_CLOSE_STREAM>(::dlsym(library, "beCloseStream"));
        writeTag = reinterpret_cast<BE_WRITE_VBR_HEADER>(::dlsym(library, "beWriteVBRHeader"));
        flagsOf = reinterpret_cast<LAME_ENC_FLAGS>(::dlsym(library, "LameEncFlags"));
        ASSERT_NE(flagsOf, nullptr);
    }
    static void* library;
    BE_INIT_STREAM init = nullptr;
    BE_ENCODE_CHUNK encode = nullptr;
    BE_DEINIT_STREAM deinit = nullptr;
    BE_CLOSE_STREAM close = nullptr;
    BE_WRITE_VBR_HEADER writeTag = nullptr;
    LAME_ENC_FLAGS flagsOf = nullptr;
    TempDir dir;
};

void* LameEnc::library = nullptr;

TEST_F(LameEnc, EveryModeReachesTheLibraryAsMeant) {
    struct Case {
        const char* name;
        int channels;
        uint8_t mode, cbrPreset, vbrPreset;
        int32_t cbrRate, quality, minRate, maxRate, abrRate;
        bool joint;
        // the record
        int32_t nPreset, nMode;
        uint32_t dwBitrate, dwMaxBitrate;
        int32_t bEnableVBR, nVBRQuality;
        uint32_t dwVbrAbr_bps;
        int8_t nVbrMethod;
        // what libmp3lame was told
        vbr_mode vbr;
        int brate, vbrQ, vbrMin, vbrMax, abrMean;
        MPEG_mode lameMode;
    };
    const Case cases[] = {
        {"CBR 128",     2, 0,   0, 2, 128, 5, 160, 192,     192, true,  //
         BE_PRESET_CBR, 1, 128, 0, 0, 0,   0, -1,  vbr_off, 128, -1,   -1, -1, -1, JOINT_STEREO},
        {"CBR Insane ignores the rate",
         2,
         0,
         1,
         2,
         96,
         5,
         160,
         192,
         192,
         true,  //
         BE_PRESET_INSANE,
         1,
         0,
         0,
         0,
         0,
         0,
         -1,
         vbr_off,
         320,
         -1,
         -1,
         -1,
         -1,
         JOINT_STEREO},
        {"VBR custom, best quality, plain stereo",
         2,
         1,
         0,
         0,
         192,
         9,
         128,
         256,
         192,
         false,  //
         BE_PRESET_NONE,
         0,
         128,
         256,
         1,
         0,
         0,
         0,
         vbr_mtrh,
         -1,
         0,
         128,
         256,
         -1,
         STEREO},
        {"VBR custom, lowest quality",
         2,
         1,
         0,
         0,
         192,
         0,
         160,
         192,
         192,
         true,  //
         BE_PRESET_NONE,
         1,
         160,
         192,
         1,
         9,
         0,
         0,
         vbr_mtrh,
         -1,
         9,
         160,
         192,
         -1,
         JOINT_STEREO},
        {"VBR Medium",     2, 1, 0, 1, 192, 5, 160, 192,      192, true,  //
         BE_PRESET_MEDIUM, 1, 0, 0, 1, 0,   0, 0,   vbr_mtrh, -1,  4,    -1, -1, -1, JOINT_STEREO},
        {"VBR Standard",     2, 1, 0, 2, 192, 5, 160, 192,      192, true,  //
         BE_PRESET_STANDARD, 1, 0, 0, 1, 0,   0, 0,   vbr_mtrh, -1,  2,    -1, -1, -1, JOINT_STEREO},
        {"VBR Extreme",     2, 1, 0, 3, 192, 5, 160, 192,      192, true,  //
         BE_PRESET_EXTREME, 1, 0, 0, 1, 0,   0, 0,   vbr_mtrh, -1,  0,    -1, -1, -1, JOINT_STEREO},
        {"VBR Fast Medium",     2, 1, 0, 4, 192, 5, 160, 192,      192, true,  //
         BE_PRESET_FAST_MEDIUM, 1, 0, 0, 1, 0,   0, 0,   vbr_mtrh, -1,  4,    -1, -1, -1, JOINT_STEREO},
        {"VBR Fast Standard",     2, 1, 0, 5, 192, 5, 160, 192,      192, true,  //
         BE_PRESET_FAST_STANDARD, 1, 0, 0, 1, 0,   0, 0,   vbr_mtrh, -1,  2,    -1, -1, -1, JOINT_STEREO},
        {"VBR Fast Extreme",     2, 1, 0, 6, 192, 5, 160, 192,      192, true,  //
         BE_PRESET_FAST_EXTREME, 1, 0, 0, 1, 0,   0, 0,   vbr_mtrh, -1,  0,    -1, -1, -1, JOINT_STEREO},
        {"VBR R3mix",     2, 1, 0, 7, 192, 5, 160, 192,      192, true,  //
         BE_PRESET_R3MIX, 1, 0, 0, 1, 0,   0, 0,   vbr_mtrh, -1,  3,    -1, -1, -1, JOINT_STEREO},
        {"ABR 128 in bit/s",
         2,
         2,
         0,
         2,
         192,
         5,
         160,
         192,
         128,
         true,  //
         BE_PRESET_ABR,
         1,
         0,
         0,
         1,
         0,
         128000,
         4,
         vbr_abr,
         -1,
         -1,
         -1,
         -1,
         128,
         JOINT_STEREO},
        {"mono input, VBR joint stereo",
         1,
         1,
         0,
         2,
         192,
         5,
         160,
         192,
         192,
         true,  //
         BE_PRESET_STANDARD,
         3,
         0,
         0,
         1,
         0,
         0,
         0,
         vbr_mtrh,
         -1,
         2,
         -1,
         -1,
         -1,
         MONO},
        {"mono input, CBR", 1, 0,  0, 2, 96, 5, 160, 192,     192, false,  //
         BE_PRESET_CBR,     3, 96, 0, 0, 0,  0, -1,  vbr_off, 96,  -1,    -1, -1, -1, MONO},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TLAMEConverter converter;
        converter.setInputFormat({44100, 16, c.channels});
        converter.Mode = c.mode;
        converter.CBRPreset = c.cbrPreset;
        converter.CBRBitRate = c.cbrRate;
        converter.VBRPreset = c.vbrPreset;
        converter.VBRQuality = c.quality;
        converter.VBRMinBitRate = c.minRate;
        converter.VBRMaxBitRate = c.maxRate;
        converter.VBRJointStereo = c.joint;
        converter.ABRBitRate = c.abrRate;
        BE_CONFIG config = converter.MakeConfig();
        EXPECT_EQ(config.dwConfig, 256u);
        EXPECT_EQ(config.dwStructVersion, 1u);
        EXPECT_EQ(config.dwStructSize, 328u);
        EXPECT_EQ(config.dwSampleRate, 44100u);
        EXPECT_EQ(config.dwReSampleRate, 44100u);
        EXPECT_EQ(config.bWriteVBRHeader, 1);
        EXPECT_EQ(config.nPreset, c.nPreset);
        EXPECT_EQ(config.nMode, c.nMode);
        EXPECT_EQ(config.dwBitrate, c.dwBitrate);
        EXPECT_EQ(config.dwMaxBitrate, c.dwMaxBitrate);
        EXPECT_EQ(config.bEnableVBR, c.bEnableVBR);
        EXPECT_EQ(config.nVBRQuality, c.nVBRQuality);
        EXPECT_EQ(config.dwVbrAbr_bps, c.dwVbrAbr_bps);
        EXPECT_EQ(config.nVbrMethod, c.nVbrMethod);

        uint32_t samples = 0;
        uint32_t buffer = 0;
        BE_STREAM stream = 0;
        ASSERT_EQ(init(&config, &samples, &buffer, &stream), 0u);
        lame_global_flags* flags = flagsOf(stream);
        ASSERT_NE(flags, nullptr);
        EXPECT_EQ(lame_get_VBR(flags), c.vbr);
        EXPECT_EQ(lame_get_mode(flags), c.lameMode);
        EXPECT_EQ(lame_get_num_channels(flags), c.channels);
        EXPECT_EQ(lame_get_in_samplerate(flags), 44100);
        EXPECT_EQ(lame_get_out_samplerate(flags), 44100);
        EXPECT_EQ(lame_get_bWriteVbrTag(flags), 1);
        if (c.brate >= 0) {
            EXPECT_EQ(lame_get_brate(flags), c.brate);
        }
        if (c.vbrQ >= 0) {
            EXPECT_EQ(lame_get_VBR_q(flags), c.vbrQ);
        }
        if (c.vbrMin >= 0) {
            EXPECT_EQ(lame_get_VBR_min_bitrate_kbps(flags), c.vbrMin);
        }
        if (c.vbrMax >= 0) {
            EXPECT_EQ(lame_get_VBR_max_bitrate_kbps(flags), c.vbrMax);
        }
        if (c.abrMean >= 0) {
            EXPECT_EQ(lame_get_VBR_mean_bitrate_kbps(flags), c.abrMean);
        }
        EXPECT_EQ(close(stream), 0u);
    }
}

TEST_F(LameEnc, TheFourFlagsReachTheFrames) {
    for (const bool on : {false, true}) {
        TLAMEConverter converter;
        converter.Copyright = converter.Original = converter.Private = converter.CRC = on;
        BE_CONFIG config = converter.MakeConfig();
        EXPECT_EQ(config.bCopyright, on);
        EXPECT_EQ(config.bOriginal, on);
        EXPECT_EQ(config.bPrivate, on);
        EXPECT_EQ(config.bCRC, on);
        uint32_t samples = 0;
        uint32_t buffer = 0;
        BE_STREAM stream = 0;
        ASSERT_EQ(init(&config, &samples, &buffer, &stream), 0u);
        lame_global_flags* flags = flagsOf(stream);
        EXPECT_EQ(lame_get_copyright(flags), on);
        EXPECT_EQ(lame_get_original(flags), on);
        EXPECT_EQ(lame_get_extension(flags), on);
        EXPECT_EQ(lame_get_error_protection(flags), on);
        close(stream);
    }
}

TEST_F(LameEnc, TheRecordIsPackedAsTheLibraryReadsIt) {
    TLAMEConverter converter;
    converter.Mode = TLAMEConverter::kCBR;
    const BE_CONFIG config = converter.MakeConfig();
    uint8_t bytes[328];
    std::memcpy(bytes, &config, sizeof(bytes));
    EXPECT_EQ(bytes[80], 0xff);  // nVbrMethod -1, one byte
    for (size_t at = 81; at < sizeof(bytes); ++at)
        EXPECT_EQ(bytes[at], 0) << at;  // bNoRes, bStrictIso, nQuality and the rest
    EXPECT_EQ(bytes[0] | bytes[1] << 8, 256);
    EXPECT_EQ(bytes[8] | bytes[9] << 8, 328);
}

TEST_F(LameEnc, StoredSettingsAndTheirLimits) {
    const std::string file = dir.File("lame.ini");
    {
        TLAMEConverter saved;
        saved.setInputFormat({22050, 16, 1});
        saved.Mode = TLAMEConverter::kABR;
        saved.ABRBitRate = 112;
        saved.VBRJointStereo = false;
        saved.CRC = true;
        TIniFilePerm perm(file, "LMP3");
        EXPECT_TRUE(saved.SaveSettings(perm));
    }
    const std::string text = ReadText(file);
    EXPECT_NE(text.find("Mode=2\n"), std::string::npos);
    EXPECT_NE(text.find("VBRJointStereo=0\n"), std::string::npos);
    EXPECT_LT(text.find("ABRBitRate="), text.find("Copyright="));
    TLAMEConverter loaded;
    {
        TIniFilePerm perm(file, "LMP3");
        EXPECT_TRUE(loaded.LoadSettings(perm));
    }
    EXPECT_EQ(*loaded.getInputFormat(), (TSampleFormat{22050, 16, 1}));
    EXPECT_EQ(loaded.Mode, TLAMEConverter::kABR);
    EXPECT_EQ(loaded.ABRBitRate, 112);
    EXPECT_FALSE(loaded.VBRJointStereo);
    EXPECT_TRUE(loaded.CRC);

    struct Case {
        const char* stored;
        bool result;
        int mode, vbrPreset, cbrPreset;
    } cases[] = {
        {"Rate=48000\nBPS=16\nChannels=2\nVBRPreset=12\nMode=5\n", true, 2, 7, 0},
        {"Rate=48000\nBPS=16\nChannels=2\nCBRPreset=9\nMode=0\nVBRPreset=-3\n", true, 0, 0, 1},
        {"Rate=48000\nBPS=16\nChannels=2\nVBRPreset=3\n", false, 1, 2, 0},  // no Mode
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        WriteText(file, std::string("[LMP3]\n") + c.stored);
        TLAMEConverter converter;
        TIniFilePerm perm(file, "LMP3");
        EXPECT_EQ(converter.LoadSettings(perm), c.result);
        EXPECT_EQ(converter.getInputFormat()->Rate, 48000);  // the format is taken either way
        EXPECT_EQ(converter.Mode, c.mode);
        EXPECT_EQ(converter.VBRPreset, c.vbrPreset);
        EXPECT_EQ(converter.CBRPreset, c.cbrPreset);
    }
}

TEST_F(LameEnc, WordsAndCopyright) {
    TLAMEConverter converter;
    ASSERT_TRUE(converter.IsAvailable());
    std::string r;
    const std::pair<const char*, const char*> words[] = {{"get description", "LAME MP3"},
                                                         {"get extension", "mp3"},
                                                         {"get id", "LMP3"},
                                                         {"get streaming", "1"}};
    for (const auto& [text, answer] : words) {
        EXPECT_EQ(converter.Command(text, r), 0);
        EXPECT_EQ(r, answer);
    }
    lame_version_t version{};
    get_lame_version_numerical(&version);
    EXPECT_EQ(converter.GetCopyright(), "Version 1.0; Using LAME " + std::to_string(version.major) + "." +
                                            std::to_string(version.minor) +
                                            " MP3 Compression distributed under the LGPL license. See "
                                            "https://lame.sourceforge.io/");
}

TEST_F(LameEnc, OpenRefusalsLeaveNothingBehind) {
    struct Case {
        const char* name;
        TSampleFormat format;
        const char* file;
    } cases[] = {
        {"eight bits", {44100, 8, 2}, "a.mp3"}, {"three channels", {44100, 16, 3}, "b.mp3"},
        {"no rate", {0, 16, 2}, "c.mp3"},       {"a missing folder", {44100, 16, 2}, "missing/d.mp3"},
        {"no name", {44100, 16, 2}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TLAMEConverter converter;
        converter.setInputFormat(c.format);
        const std::string path = *c.file != 0 ? dir.File(c.file) : "";
        // A file that cannot be made is refused with the system's reason.
        bool opened = false;
        try {
            opened = converter.Open(path, 16384);
        } catch (const EEngineError&) {
        }
        EXPECT_FALSE(opened);
        EXPECT_FALSE(converter.IsOpen());
        EXPECT_FALSE(std::filesystem::exists(path));
        const auto noise = Noise(100, 2);
        EXPECT_EQ(converter.Write(noise.data(), 400), 0);
        EXPECT_EQ(converter.Flush(), 0);
        converter.Close();
    }
}

TEST_F(LameEnc, TheOutputBufferIsNeverSmallerThanTheLibraryAsks) {
    // 320 kbit/s at 32 kHz makes frames of 1440 bytes: more than one small block of input brings.
    TLAMEConverter converter;
    converter.setInputFormat({32000, 16, 1});
    converter.Mode = TLAMEConverter::kCBR;
    converter.CBRBitRate = 320;
    BE_CONFIG config = converter.MakeConfig();
    uint32_t samples = 0;
    uint32_t minimum = 0;
    BE_STREAM stream = 0;
    ASSERT_EQ(init(&config, &samples, &minimum, &stream), 0u);
    EXPECT_EQ(lame_get_brate(flagsOf(stream)), 320);
    close(stream);
    EXPECT_GE(samples, 8192u);
    EXPECT_GT(minimum, 16384u);

    const std::string path = dir.File("small.mp3");
    ASSERT_TRUE(converter.Open(path, 512));
    EXPECT_EQ(converter.OutputBufferSize(), minimum);
    const auto noise = Noise(256, 1);
    int written = 0;
    int largest = 0;
    for (int block = 0; block < 200; ++block) {
        const int n = converter.Write(noise.data(), 512);
        largest = std::max(largest, n);
        written += n;
    }
    converter.Close();
    EXPECT_GT(largest, 512);
    EXPECT_GE(static_cast<int>(std::filesystem::file_size(path)), written);

    TLAMEConverter big;
    ASSERT_TRUE(big.Open(dir.File("big.mp3"), 1 << 20));
    EXPECT_EQ(big.OutputBufferSize(), size_t{1} << 20);
    // Blocks larger than one library call are handed over in parts.
    const auto many = Noise(1 << 18, 2);
    EXPECT_GT(big.Write(many.data(), 1 << 20), 0);
    big.Close();
}

TEST_F(LameEnc, RecordingAllocatesNothing) {
    TLAMEConverter converter;
    ASSERT_TRUE(converter.Open(dir.File("steady.mp3"), 16384));
    const auto noise = Noise(4096, 2);
    auto inUse = [] {
        const struct mallinfo2 info = ::mallinfo2();
        return info.uordblks + info.hblkhd;
    };
    const size_t before = inUse();
    int written = 0;
    for (int i = 0; i < 30; ++i)
        written += converter.Write(noise.data(), 16384);
    const size_t after = inUse();
    EXPECT_EQ(after, before);
    EXPECT_GT(written, 0);
    converter.Close();
}

TEST_F(LameEnc, AFailedWriteIsASentence) {
    TLAMEConverter converter;
    ASSERT_TRUE(converter.Open("/dev/full", 16384));
    const auto noise = Noise(4096, 2);
    try {
        for (int i = 0; i < 50; ++i)
            converter.Write(noise.data(), 16384);
        ADD_FAILURE() << "no error";
    } catch (const EEngineError& e) {
        EXPECT_STREQ(e.what(), "Could not write to \"/dev/full\": No space left on device.");
    }
    EXPECT_THROW(converter.Close(), EEngineError);
    EXPECT_FALSE(converter.IsOpen());
    converter.Close();  // closed now: nothing left to fail
}

// The library's own failures are sentences too: one while encoding ends the recording there, one
// while finishing keeps the audio encoded before it.
TEST_F(LameEnc, TheLibrarysFailuresAreSentences) {
    const std::string name = dir.File("a.mp3");
    const struct {
        const char* library;
        std::string onWrite;
        std::string onClose;
    } cases[] = {
        {QUILLWAVE_LAME_ENC_ENCODE_FAILS_PATH,
         "The MP3 encoder failed while encoding \"" + name + "\"; the file ends there.", ""},
        {QUILLWAVE_LAME_ENC_FINISH_FAILS_PATH, "",
         "The MP3 encoder could not finish \"" + name + "\"; its last moments are missing."},
    };
    const auto noise = Noise(4096, 2);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.library);
        TLAMEConverter converter(c.library);
        ASSERT_TRUE(converter.IsAvailable());
        ASSERT_TRUE(converter.Open(name, 16384));
        std::string thrown;
        try {
            for (int i = 0; i < 10; ++i)
                converter.Write(noise.data(), 16384);
        } catch (const EEngineError& e) {
            thrown = e.what();
        }
        EXPECT_EQ(thrown, c.onWrite);
        thrown.clear();
        try {
            converter.Close();
        } catch (const EEngineError& e) {
            thrown = e.what();
        }
        EXPECT_EQ(thrown, c.onClose);
        EXPECT_FALSE(converter.IsOpen());
        if (!c.onClose.empty()) {
            EXPECT_GT(std::filesystem::file_size(name), 1000u);
        }
        std::filesystem::remove(name);
    }
}

TEST_F(LameEnc, ASwitchToNowhereLeavesTheConverterClosed) {
    TLAMEConverter converter;
    const std::string a = dir.File("a.mp3");
    ASSERT_TRUE(converter.Open(a, 16384));
    const auto noise = Noise(4096, 2);
    converter.Write(noise.data(), 16384);
    EXPECT_THROW(converter.SwitchFile(dir.File("missing/b.mp3")), EEngineError);
    EXPECT_EQ(converter.Write(noise.data(), 16384), 0);
    EXPECT_EQ(converter.OutputBufferSize(), 0u);
    converter.Close();
    EXPECT_GT(std::filesystem::file_size(a), 1000u);
}

TEST_F(LameEnc, TheLibraryRefusesWhatItCannotDo) {
    TLAMEConverter converter;
    BE_CONFIG good = converter.MakeConfig();
    uint32_t samples = 0;
    uint32_t buffer = 0;
    BE_STREAM stream = 0;
    for (auto spoil : {+[](BE_CONFIG& c) { c.dwConfig = 0; }, +[](BE_CONFIG& c) { c.dwStructSize = 100; },
                       +[](BE_CONFIG& c) { c.nPreset = 5; }, +[](BE_CONFIG& c) { c.dwSampleRate = 0; }}) {
        BE_CONFIG bad = good;
        spoil(bad);
        EXPECT_NE(init(&bad, &samples, &buffer, &stream), 0u);
        EXPECT_EQ(stream, 0u);
    }
    uint8_t out[64];
    uint32_t produced = 7;
    const int16_t pcm[4] = {};
    EXPECT_EQ(encode(12345, 4, pcm, out, &produced), static_cast<BE_RESULT>(BE_BAD_STREAM));
    EXPECT_EQ(produced, 0u);
    EXPECT_EQ(deinit(12345, out, &produced), static_cast<BE_RESULT>(BE_BAD_STREAM));
    EXPECT_EQ(close(12345), static_cast<BE_RESULT>(BE_BAD_STREAM));

    ASSERT_EQ(init(&good, &samples, &buffer, &stream), 0u);
    std::vector<uint8_t> output(buffer);
    const auto noise = Noise(static_cast<int>(samples), 1);
    EXPECT_NE(encode(stream, samples + 2, noise.data(), output.data(), &produced), 0u);
    EXPECT_EQ(encode(stream, samples, noise.data(), output.data(), &produced), 0u);
    EXPECT_EQ(deinit(stream, output.data(), &produced), 0u);
    // A file that does not begin with a frame is not written into.
    const std::string foreign = dir.File("notes.txt");
    WriteText(foreign, "not an MP3 file at all");
    EXPECT_NE(writeTag(foreign.c_str()), 0u);
    EXPECT_EQ(ReadText(foreign), "not an MP3 file at all");
    EXPECT_NE(writeTag(dir.File("missing.mp3").c_str()), 0u);
    EXPECT_EQ(close(stream), 0u);
    EXPECT_EQ(close(stream), static_cast<BE_RESULT>(BE_BAD_STREAM));
    // The stream is gone, and with it the tag this thread could write.
    EXPECT_EQ(writeTag(foreign.c_str()), static_cast<BE_RESULT>(BE_BAD_STREAM));
}

}  // namespace

#endif
