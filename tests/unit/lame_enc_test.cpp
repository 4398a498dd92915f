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

// Checks the MP3 converter against a test build of the LAME-style encoder library: MakeConfig
// fills a BE_CONFIG record, beInitStream turns it into libmp3lame settings, and the build's extra
// LameEncFlags export returns a stream's lame_global_flags so lame_get_* calls can read them back.
// The fixture opens that build and the release build once per suite and looks up entry points for
// each test. Other tests pin the record's byte layout, stored settings in an ini file, the
// sentences thrown on file and library failures, output buffer sizing, heap use while recording,
// the orders of writing the tag, and the release build's exports.
std::vector<int16_t> Noise(int frames, int channels) {
    // Samples are interleaved, frames times channels values; the product is formed in int before
    // it is widened to size_t.
    std::vector<int16_t> s(static_cast<size_t>(frames * channels));
    // A fixed seed gives the same samples on every call and every run, so encoded sizes repeat
    // from run to run.
    uint32_t x = 777;
    for (auto& v : s) {
        // A linear congruential step; unsigned arithmetic wraps modulo 2^32.
        x = x * 1664525u + 1013904223u;
        // The top 16 bits (0 to 65535) are moved down by 32768 into the int16_t range: 0 becomes
        // -32768 and 65535 becomes 32767.
        v = static_cast<int16_t>(static_cast<int32_t>(x >> 16) - 32768);
    }
    return s;
}

// The library's test build, which also tells what libmp3lame was told; the library itself is held
// loaded by its path in the build, so the converter's search by name finds it among the loaded ones.
class LameEnc : public ::testing::Test {
  protected:
    // Runs once for the whole suite. RTLD_NOW resolves every symbol at load time, and RTLD_LOCAL
    // keeps each build's symbols out of the lookup for libraries loaded later. A failed dlopen
    // leaves a null handle, which SetUp's asserts report in each test.
    static void SetUpTestSuite() {
        library = ::dlopen(QUILLWAVE_LAME_ENC_PROBE_PATH, RTLD_NOW | RTLD_LOCAL);
        release = ::dlopen(QUILLWAVE_LAME_ENC_PATH, RTLD_NOW | RTLD_LOCAL);
    }
    static void TearDownTestSuite() {
        // Only handles that were actually opened are closed.
        for (void* loaded : {library, release}) {
            if (loaded != nullptr)
                ::dlclose(loaded);
        }
        // Resetting to null lets a later run of the suite in the same process start again from
        // SetUpTestSuite.
        library = release = nullptr;
    }
    void SetUp() override {
        // ASSERT stops the test before dlsym can be called on a null handle.
        ASSERT_NE(library, nullptr);
        ASSERT_NE(release, nullptr);
        // Entry points come from the test build, not the release build. Of these lookups, only
        // flagsOf is asserted.
        init = reinterpret_cast<BEINITSTREAM>(::dlsym(library, "beInitStream"));
        encode = reinterpret_cast<BEENCODECHUNK>(::dlsym(library, "beEncodeChunk"));
        deinit = reinterpret_cast<BEDEINITSTREAM>(::dlsym(library, "beDeinitStream"));
        close = reinterpret_cast<BECLOSESTREAM>(::dlsym(library, "beCloseStream"));
        writeTag = reinterpret_cast<BEWRITEVBRHEADER>(::dlsym(library, "beWriteVBRHeader"));
        // The release build lacks LameEncFlags, as TheLibraryExportsLAMEsInterface checks; here it
        // maps a stream handle to the libmp3lame flags behind it.
        flagsOf = reinterpret_cast<LAME_ENC_FLAGS>(::dlsym(library, "LameEncFlags"));
        ASSERT_NE(flagsOf, nullptr);
    }
    // Static, so both handles outlive each test and every test in the suite shares them.
    static void* library;
    static void* release;
    BEINITSTREAM init = nullptr;
    BEENCODECHUNK encode = nullptr;
    BEDEINITSTREAM deinit = nullptr;
    BECLOSESTREAM close = nullptr;
    BEWRITEVBRHEADER writeTag = nullptr;
    LAME_ENC_FLAGS flagsOf = nullptr;
    // Each test gets its own scratch directory, and File() builds paths inside it.
    TempDir dir;
};

void* LameEnc::library = nullptr;
void* LameEnc::release = nullptr;

TEST_F(LameEnc, EveryModeReachesTheLibraryAsMeant) {
    // Each case gives the converter's settings, the record MakeConfig must build from them, and
    // what libmp3lame must hold after beInitStream.
    struct Case {
        const char* name;
        int channels;
        uint8_t mode, cbrPreset, vbrPreset;
        int32_t cbrRate, quality, minRate, maxRate, abrRate;
        bool joint;
        // the record
        int32_t nPreset, nMode;
        // dwBitrate carries the CBR rate for CBR and the minimum rate for custom VBR; it is 0
        // under presets and ABR.
        uint32_t dwBitrate, dwMaxBitrate;
        int32_t bEnableVBR, nVBRQuality;
        uint32_t dwVbrAbr_bps;
        // nVbrMethod is -1 for CBR, 0 for VBR and 4 for ABR in these cases.
        int32_t nVbrMethod;
        // what libmp3lame was told
        vbr_mode vbr;
        // A value of -1 leaves that libmp3lame setting unchecked (see the checks after init).
        int brate, vbrQ, vbrMin, vbrMax, abrMean;
        MPEG_mode lameMode;
    };
    // Mode 0 is CBR, 1 VBR and 2 ABR. CBRPreset 1 gives LQP_INSANE at 320 kbit/s, whatever the
    // rate. VBRPreset 1 to 7 give Medium, Standard, Extreme, the three Fast ones and R3mix, with
    // VBR_q 4, 2, 0, 4, 2, 0 and 3. Custom VBR inverts the quality: 9 becomes nVBRQuality 0 and 0
    // becomes 9. For ABR, 128 kbit/s goes into the record as 128000 bit/s and comes back from
    // libmp3lame as a mean of 128.
    const Case cases[] = {
        {"CBR 128", 2, 0,   0, 2, 128, 5, 160, 192,     192, true,  //
         LQP_CBR,   1, 128, 0, 0, 0,   0, -1,  vbr_off, 128, -1,   -1, -1, -1, JOINT_STEREO},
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
         LQP_INSANE,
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
         LQP_NOPRESET,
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
         LQP_NOPRESET,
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
        {"VBR Medium", 2, 1, 0, 1, 192, 5, 160, 192,      192, true,  //
         LQP_MEDIUM,   1, 0, 0, 1, 0,   0, 0,   vbr_mtrh, -1,  4,    -1, -1, -1, JOINT_STEREO},
        {"VBR Standard", 2, 1, 0, 2, 192, 5, 160, 192,      192, true,  //
         LQP_STANDARD,   1, 0, 0, 1, 0,   0, 0,   vbr_mtrh, -1,  2,    -1, -1, -1, JOINT_STEREO},
        {"VBR Extreme", 2, 1, 0, 3, 192, 5, 160, 192,      192, true,  //
         LQP_EXTREME,   1, 0, 0, 1, 0,   0, 0,   vbr_mtrh, -1,  0,    -1, -1, -1, JOINT_STEREO},
        {"VBR Fast Medium", 2, 1, 0, 4, 192, 5, 160, 192,      192, true,  //
         LQP_FAST_MEDIUM,   1, 0, 0, 1, 0,   0, 0,   vbr_mtrh, -1,  4,    -1, -1, -1, JOINT_STEREO},
        {"VBR Fast Standard", 2, 1, 0, 5, 192, 5, 160, 192,      192, true,  //
         LQP_FAST_STANDARD,   1, 0, 0, 1, 0,   0, 0,   vbr_mtrh, -1,  2,    -1, -1, -1, JOINT_STEREO},
        {"VBR Fast Extreme", 2, 1, 0, 6, 192, 5, 160, 192,      192, true,  //
         LQP_FAST_EXTREME,   1, 0, 0, 1, 0,   0, 0,   vbr_mtrh, -1,  0,    -1, -1, -1, JOINT_STEREO},
        {"VBR R3mix", 2, 1, 0, 7, 192, 5, 160, 192,      192, true,  //
         LQP_R3MIX,   1, 0, 0, 1, 0,   0, 0,   vbr_mtrh, -1,  3,    -1, -1, -1, JOINT_STEREO},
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
         LQP_ABR,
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
         LQP_STANDARD,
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
         LQP_CBR,           3, 96, 0, 0, 0,  0, -1,  vbr_off, 96,  -1,    -1, -1, -1, MONO},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TLAMEConverter converter;
        // The input format is rate, bits per sample, channels.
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
        EXPECT_EQ(config.format.LHV1.dwStructVersion, 1u);
        // 332 is the whole record's size, the same span the layout test copies.
        EXPECT_EQ(config.format.LHV1.dwStructSize, 332u);
        EXPECT_EQ(config.format.LHV1.dwSampleRate, 44100u);
        // The resample rate equals the input rate, so libmp3lame's output rate stays 44100, as
        // checked below.
        EXPECT_EQ(config.format.LHV1.dwReSampleRate, 44100u);
        EXPECT_EQ(config.format.LHV1.bWriteVBRHeader, 1);
        EXPECT_EQ(config.format.LHV1.nPreset, c.nPreset);
        EXPECT_EQ(config.format.LHV1.nMode, c.nMode);
        EXPECT_EQ(config.format.LHV1.dwBitrate, c.dwBitrate);
        EXPECT_EQ(config.format.LHV1.dwMaxBitrate, c.dwMaxBitrate);
        EXPECT_EQ(config.format.LHV1.bEnableVBR, c.bEnableVBR);
        EXPECT_EQ(config.format.LHV1.nVBRQuality, c.nVBRQuality);
        EXPECT_EQ(config.format.LHV1.dwVbrAbr_bps, c.dwVbrAbr_bps);
        EXPECT_EQ(config.format.LHV1.nVbrMethod, c.nVbrMethod);

        uint32_t samples = 0;
        uint32_t buffer = 0;
        HBE_STREAM stream = nullptr;
        // beInitStream returns 0 on success; the sample count and buffer size it reports are not
        // used here.
        ASSERT_EQ(init(&config, &samples, &buffer, &stream), 0u);
        lame_global_flags* flags = flagsOf(stream);
        ASSERT_NE(flags, nullptr);
        EXPECT_EQ(lame_get_VBR(flags), c.vbr);
        EXPECT_EQ(lame_get_mode(flags), c.lameMode);
        EXPECT_EQ(lame_get_num_channels(flags), c.channels);
        EXPECT_EQ(lame_get_in_samplerate(flags), 44100);
        EXPECT_EQ(lame_get_out_samplerate(flags), 44100);
        EXPECT_EQ(lame_get_bWriteVbrTag(flags), 1);
        // Some settings mean nothing in a mode, such as brate under a VBR preset, so only columns
        // at 0 or above are compared.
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
        // Each case closes its own stream, so no libmp3lame state carries over to the next case.
        EXPECT_EQ(close(stream), 0u);
    }
}

// bPrivate appears in libmp3lame as the extension bit and bCRC as error protection; each flag is
// tried both off and on.
TEST_F(LameEnc, TheFourFlagsReachTheFrames) {
    for (const bool on : {false, true}) {
        TLAMEConverter converter;
        // The chained assignment gives all four flags the same value.
        converter.Copyright = converter.Original = converter.Private = converter.CRC = on;
        BE_CONFIG config = converter.MakeConfig();
        EXPECT_EQ(config.format.LHV1.bCopyright, on);
        EXPECT_EQ(config.format.LHV1.bOriginal, on);
        EXPECT_EQ(config.format.LHV1.bPrivate, on);
        EXPECT_EQ(config.format.LHV1.bCRC, on);
        uint32_t samples = 0;
        uint32_t buffer = 0;
        HBE_STREAM stream = nullptr;
        ASSERT_EQ(init(&config, &samples, &buffer, &stream), 0u);
        lame_global_flags* flags = flagsOf(stream);
        EXPECT_EQ(lame_get_copyright(flags), on);
        EXPECT_EQ(lame_get_original(flags), on);
        EXPECT_EQ(lame_get_extension(flags), on);
        EXPECT_EQ(lame_get_error_protection(flags), on);
        close(stream);
    }
}

// As GCC lays out LAME's Dll/BladeMP3EncDLL.h: nVbrMethod takes four bytes at 80, then bNoRes,
// bStrictIso and nQuality.
TEST_F(LameEnc, TheRecordIsLaidOutAsLAMEsHeader) {
    TLAMEConverter converter;
    // CBR makes nVbrMethod -1, which is why bytes 80 to 83 are all 0xff.
    converter.Mode = TLAMEConverter::kCBR;
    const BE_CONFIG config = converter.MakeConfig();
    uint8_t bytes[332];
    // The raw bytes are read so the check does not depend on field names; 332 equals dwStructSize.
    std::memcpy(bytes, &config, sizeof(bytes));
    for (size_t at = 80; at < 84; ++at)
        EXPECT_EQ(bytes[at], 0xff) << at;  // VBR_METHOD_NONE
    // Every byte after the VBR method must stay zero when the converter does not set it.
    for (size_t at = 84; at < sizeof(bytes); ++at)
        EXPECT_EQ(bytes[at], 0) << at;  // bNoRes, bStrictIso, nQuality and the rest
    // Read little-endian: bytes 0 and 1 hold dwConfig (256), and bytes 8 and 9 hold dwStructSize
    // (332).
    EXPECT_EQ(bytes[0] | bytes[1] << 8, 256);
    EXPECT_EQ(bytes[8] | bytes[9] << 8, 332);
}

// Each LAME preset number and the record's fields after the VBR method, as LAME's own library
// reads them.
TEST_F(LameEnc, PresetsAndTheLaterFieldsAsLAMEReadsThem) {
    struct Case {
        const char* name;
        int32_t preset, nMode, vbrMethod, noRes, strictIso;
        uint16_t quality;
        uint32_t bitrate;
        // what libmp3lame was told; -1 for what this case does not look at
        int lameQuality, reservoirOff, strict, brate, abrMean;
        MPEG_mode mode;
        vbr_mode vbr;
    };
    // nMode 0 gives stereo and 1 joint stereo unless the preset forces mono. With bitrate 0, the
    // normal-quality preset still yields 128 kbit/s. Voice, phone, CD and studio become ABR with
    // means of 56, 16, 192 and 256. nQuality 0xfd02 holds quality 2 in its low byte and that
    // byte's complement in its high byte, so quality 2 is taken; a plain 2 has no complement and
    // quality stays at 3.
    const Case cases[] = {
        {"zeroed: normal quality", LQP_NORMAL_QUALITY, 0, 0, 0, 0, 0, 0, 3, 0, 0, 128, -1, STEREO, vbr_off},
        {"low quality", LQP_LOW_QUALITY, 1, 0, 0, 0, 0, 96, 9, 0, 0, 96, -1, JOINT_STEREO, vbr_off},
        {"high quality", LQP_HIGH_QUALITY, 1, 0, 0, 0, 0, 192, 2, 0, 0, 192, -1, JOINT_STEREO, vbr_off},
        {"voice", LQP_VOICE_QUALITY, 1, 0, 0, 0, 0, 0, -1, -1, 0, -1, 56, MONO, vbr_abr},
        {"very high quality", LQP_VERYHIGH_QUALITY, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1, -1, STEREO, vbr_off},
        {"phone", LQP_PHONE, 1, 0, 0, 0, 0, 0, -1, -1, 0, -1, 16, MONO, vbr_abr},
        {"CD", LQP_CD, 1, 0, 0, 0, 0, 0, -1, -1, 0, -1, 192, JOINT_STEREO, vbr_abr},
        {"studio", LQP_STUDIO, 1, 0, 0, 0, 0, 0, -1, -1, 0, -1, 256, JOINT_STEREO, vbr_abr},
        {"no method keeps the reservoir", LQP_NOPRESET, 1, VBR_METHOD_NONE, 0, 0, 0, 128, -1, 0, 0, 128, -1,
         JOINT_STEREO, vbr_off},
        {"no reservoir, strict, quality 2", LQP_NOPRESET, 1, 0, 1, 1, 0xfd02, 128, 2, 1, 1, 128, -1,
         JOINT_STEREO, vbr_off},
        {"a quality without its complement is not taken", LQP_NOPRESET, 1, 0, 0, 0, 2, 128, 3, 0, 0, 128, -1,
         JOINT_STEREO, vbr_off},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Zero-initialised, so every field not set below reads 0; the "zeroed" case relies on
        // that.
        BE_CONFIG config{};
        config.dwConfig = BE_CONFIG_LAME;
        auto& r = config.format.LHV1;
        r.dwStructVersion = 1;
        r.dwStructSize = sizeof(BE_CONFIG);
        r.dwSampleRate = 44100;
        r.nPreset = c.preset;
        r.nMode = c.nMode;
        r.dwBitrate = c.bitrate;
        r.nVbrMethod = c.vbrMethod;
        r.bNoRes = c.noRes;
        r.bStrictIso = c.strictIso;
        r.nQuality = c.quality;
        uint32_t samples = 0;
        uint32_t buffer = 0;
        HBE_STREAM stream = nullptr;
        ASSERT_EQ(init(&config, &samples, &buffer, &stream), 0u);
        lame_global_flags* flags = flagsOf(stream);
        ASSERT_NE(flags, nullptr);
        // One frame of both channels per call, as LAME's library takes them.
        EXPECT_EQ(samples, static_cast<uint32_t>(lame_get_framesize(flags)) * 2);
        EXPECT_EQ(lame_get_mode(flags), c.mode);
        EXPECT_EQ(lame_get_VBR(flags), c.vbr);
        if (c.lameQuality >= 0) {
            EXPECT_EQ(lame_get_quality(flags), c.lameQuality);
        }
        if (c.reservoirOff >= 0) {
            EXPECT_EQ(lame_get_disable_reservoir(flags), c.reservoirOff);
        }
        // Unlike the other settings, strict ISO is compared in every case.
        EXPECT_EQ(lame_get_strict_ISO(flags), c.strict);
        if (c.brate >= 0) {
            EXPECT_EQ(lame_get_brate(flags), c.brate);
        }
        if (c.abrMean >= 0) {
            EXPECT_EQ(lame_get_VBR_mean_bitrate_kbps(flags), c.abrMean);
        }
        EXPECT_EQ(close(stream), 0u);
    }
}

TEST_F(LameEnc, StoredSettingsAndTheirLimits) {
    const std::string file = dir.File("lame.ini");
    {
        // The block ends perm's life before ReadText looks at the file.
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
    // Modes are stored as numbers (kABR as 2) and booleans as 0 or 1.
    EXPECT_NE(text.find("Mode=2\n"), std::string::npos);
    EXPECT_NE(text.find("VBRJointStereo=0\n"), std::string::npos);
    EXPECT_LT(text.find("ABRBitRate="), text.find("Copyright="));
    TLAMEConverter loaded;
    {
        TIniFilePerm perm(file, "LMP3");
        EXPECT_TRUE(loaded.LoadSettings(perm));
    }
    // The input format is stored and restored too.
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
        // Each case replaces the file's whole content, including the section header.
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
    // A default-constructed converter must find the encoder library; the words below come from it.
    TLAMEConverter converter;
    ASSERT_TRUE(converter.IsAvailable());
    std::string r;
    const std::pair<const char*, const char*> words[] = {{"get description", "LAME MP3"},
                                                         {"get extension", "mp3"},
                                                         {"get id", "LMP3"},
                                                         {"get streaming", "1"}};
    for (const auto& [text, answer] : words) {
        // Command returns 0 and puts the answer in r.
        EXPECT_EQ(converter.Command(text, r), 0);
        EXPECT_EQ(r, answer);
    }
    lame_version_t version{};
    // The version is read from the linked libmp3lame, so the expected text follows whichever
    // version is installed.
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
        // The empty-name case passes "" itself, so exists("") below is false.
        const std::string path = *c.file != 0 ? dir.File(c.file) : "";
        // A file that cannot be made is refused with the system's reason.
        bool opened = false;
        try {
            // Open may either return false or throw EEngineError; both count as a refusal here.
            opened = converter.Open(path, 16384);
        } catch (const EEngineError&) {
        }
        EXPECT_FALSE(opened);
        EXPECT_FALSE(converter.IsOpen());
        // A refused Open leaves no file behind, not even an empty one.
        EXPECT_FALSE(std::filesystem::exists(path));
        const auto noise = Noise(100, 2);
        // A converter that never opened takes writes and flushes as no-ops returning 0, and Close
        // is harmless.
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
    // 320000 bit/s times 1152 samples per frame, divided by 32000 Hz and 8 bits, gives 1440 bytes
    // per frame.
    BE_CONFIG config = converter.MakeConfig();
    uint32_t samples = 0;
    uint32_t minimum = 0;
    HBE_STREAM stream = nullptr;
    // The stream only gives the library's sizes, so it is closed at once.
    ASSERT_EQ(init(&config, &samples, &minimum, &stream), 0u);
    EXPECT_EQ(lame_get_brate(flagsOf(stream)), 320);
    close(stream);
    EXPECT_EQ(samples, 1152u);
    // The library asks for more than a whole frame.
    EXPECT_GT(minimum, 1440u);

    const std::string path = dir.File("small.mp3");
    // Blocks of 512 bytes are smaller than a frame, yet the output buffer takes the library's
    // minimum.
    ASSERT_TRUE(converter.Open(path, 512));
    EXPECT_EQ(converter.OutputBufferSize(), minimum);
    // 256 mono 16-bit samples are 512 bytes, one block.
    const auto noise = Noise(256, 1);
    int written = 0;
    int largest = 0;
    for (int block = 0; block < 200; ++block) {
        const int n = converter.Write(noise.data(), 512);
        // One call can return more than its 512-byte input once a 1440-byte frame completes.
        largest = std::max(largest, n);
        written += n;
    }
    converter.Close();
    EXPECT_GT(largest, 512);
    // Close adds the flushed tail and the tag, so the file is at least as large as everything
    // Write returned.
    EXPECT_GE(static_cast<int>(std::filesystem::file_size(path)), written);

    TLAMEConverter big;
    ASSERT_TRUE(big.Open(dir.File("big.mp3"), 1 << 20));
    // With blocks larger than the library's minimum, the buffer takes the block size.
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
        // glibc's mallinfo2: uordblks counts bytes in allocated heap chunks and hblkhd bytes in
        // mmapped blocks, so the sum is all the memory in use.
        const struct mallinfo2 info = ::mallinfo2();
        return info.uordblks + info.hblkhd;
    };
    // Measured after Open and after the samples exist, so only Write's own allocations count.
    const size_t before = inUse();
    int written = 0;
    for (int i = 0; i < 30; ++i)
        written += converter.Write(noise.data(), 16384);
    const size_t after = inUse();
    // The net heap use must not change across 30 writes of 16384 bytes.
    EXPECT_EQ(after, before);
    EXPECT_GT(written, 0);
    converter.Close();
}

TEST_F(LameEnc, AFailedWriteIsASentence) {
    TLAMEConverter converter;
    // /dev/full opens, but every write to it fails with ENOSPC, so the failure arrives during
    // Write, not Open.
    ASSERT_TRUE(converter.Open("/dev/full", 16384));
    const auto noise = Noise(4096, 2);
    try {
        // Writing continues until the converter's output reaches the device and fails.
        for (int i = 0; i < 50; ++i)
            converter.Write(noise.data(), 16384);
        ADD_FAILURE() << "no error";
    } catch (const EEngineError& e) {
        // The sentence quotes the path and the system's reason, ending with a period.
        EXPECT_STREQ(e.what(), "Could not write to \"/dev/full\": No space left on device.");
    }
    // Close throws too, yet still leaves the converter closed.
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
        // The constructor takes the library's path; each case loads a build that fails at one
        // step.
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
        // An empty expected string means nothing may be thrown at that step; the finish-failing
        // build lets every Write through.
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
            // Over 1000 bytes shows that the audio encoded before the failed finish stayed in the
            // file.
            EXPECT_GT(std::filesystem::file_size(name), 1000u);
        }
        // Removing the file lets the next case start without it.
        std::filesystem::remove(name);
    }
}

TEST_F(LameEnc, ASwitchToNowhereLeavesTheConverterClosed) {
    TLAMEConverter converter;
    const std::string a = dir.File("a.mp3");
    ASSERT_TRUE(converter.Open(a, 16384));
    const auto noise = Noise(4096, 2);
    converter.Write(noise.data(), 16384);
    // The new file's folder does not exist, so the switch throws.
    EXPECT_THROW(converter.SwitchFile(dir.File("missing/b.mp3")), EEngineError);
    // After the failed switch the converter is closed: writes return 0 and it holds no output
    // buffer.
    EXPECT_EQ(converter.Write(noise.data(), 16384), 0);
    EXPECT_EQ(converter.OutputBufferSize(), 0u);
    converter.Close();
    // The first file keeps the audio written before the switch.
    EXPECT_GT(std::filesystem::file_size(a), 1000u);
}

TEST_F(LameEnc, TheLibraryRefusesWhatItCannotDo) {
    TLAMEConverter converter;
    BE_CONFIG good = converter.MakeConfig();
    uint32_t samples = 0;
    uint32_t buffer = 0;
    HBE_STREAM stream = nullptr;
    for (auto spoil :
         {+[](BE_CONFIG& c) { c.dwConfig = 7; }, +[](BE_CONFIG& c) { c.format.LHV1.nPreset = 15; },
          +[](BE_CONFIG& c) { c.format.LHV1.nPreset = 1500; },
          +[](BE_CONFIG& c) { c.format.LHV1.dwSampleRate = 0; }}) {
        BE_CONFIG bad = good;
        spoil(bad);
        EXPECT_NE(init(&bad, &samples, &buffer, &stream), 0u);
        // The same stream variable is reused, so every failed init must leave it null.
        EXPECT_EQ(stream, nullptr);
    }
    // This is a handle value that no init returned.
    const auto unknown = reinterpret_cast<HBE_STREAM>(uintptr_t{12345});  // NOLINT(performance-no-int-to-ptr)
    uint8_t out[64];
    // Set to nonzero so the test sees encode reset it to 0 when it refuses.
    uint32_t produced = 7;
    const int16_t pcm[4] = {};
    EXPECT_EQ(encode(unknown, 4, pcm, out, &produced), BE_ERR_INVALID_HANDLE);
    EXPECT_EQ(produced, 0u);
    EXPECT_EQ(deinit(unknown, out, &produced), BE_ERR_INVALID_HANDLE);
    EXPECT_EQ(close(unknown), BE_ERR_INVALID_HANDLE);

    ASSERT_EQ(init(&good, &samples, &buffer, &stream), 0u);
    // The output is sized to the buffer the library asked for.
    std::vector<uint8_t> output(buffer);
    // One channel of exactly samples values fills one call.
    const auto noise = Noise(static_cast<int>(samples), 1);
    EXPECT_EQ(encode(stream, samples, noise.data(), output.data(), &produced), 0u);
    // After deinit the stream stays open, so the tag calls below can still use it.
    EXPECT_EQ(deinit(stream, output.data(), &produced), 0u);
    // A file that does not begin with a frame is not written into.
    const std::string foreign = dir.File("notes.txt");
    WriteText(foreign, "not an MP3 file at all");
    // The tag is refused on a file that does not start with an MP3 frame, leaving its bytes
    // untouched, and on a file that does not exist.
    EXPECT_NE(writeTag(foreign.c_str()), 0u);
    EXPECT_EQ(ReadText(foreign), "not an MP3 file at all");
    EXPECT_NE(writeTag(dir.File("missing.mp3").c_str()), 0u);
    // Closed, the stream waits for its tag; the failed tag frees it.
    EXPECT_EQ(close(stream), 0u);
    EXPECT_NE(writeTag(foreign.c_str()), 0u);
    // After that, the handle is gone for both close and the tag.
    EXPECT_EQ(close(stream), BE_ERR_INVALID_HANDLE);
    EXPECT_EQ(writeTag(foreign.c_str()), BE_ERR_INVALID_HANDLE);
}

// The frames as a caller of LAME's library writes them, and the tag written the ways LAME documents:
// after beCloseStream by beWriteVBRHeader or beWriteInfoTag, before it by beWriteVBRHeader; a Blade
// record takes its VBR quality from bCRC.
TEST_F(LameEnc, TheTagIsWrittenInEveryOrderLAMEDocuments) {
    // Unlike beWriteVBRHeader, beWriteInfoTag takes the stream as well as the path.
    const auto infoTag = reinterpret_cast<BEWRITEINFOTAG>(::dlsym(library, "beWriteInfoTag"));
    ASSERT_NE(infoTag, nullptr);
    enum Order { kCloseThenHeader, kCloseThenInfoTag, kHeaderThenClose };
    const struct {
        const char* name;
        Order order;
        bool blade;
    } cases[] = {{"close, then beWriteVBRHeader", kCloseThenHeader, false},
                 {"close, then beWriteInfoTag", kCloseThenInfoTag, false},
                 {"beWriteVBRHeader, then close", kHeaderThenClose, false},
                 {"a Blade record", kCloseThenHeader, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The Blade path fills only the mp3 part of a zeroed record; the other cases use the
        // converter's LAME record.
        BE_CONFIG config{};
        if (c.blade) {
            config.dwConfig = BE_CONFIG_MP3;
            config.format.mp3.dwSampleRate = 44100;
            config.format.mp3.byMode = BE_MP3_MODE_JSTEREO;
            config.format.mp3.wBitrate = 128;
            config.format.mp3.bCRC = 5 << 12;  // VBR quality 4, and with it the tag
        } else {
            TLAMEConverter converter;
            config = converter.MakeConfig();
        }
        uint32_t samples = 0;
        uint32_t size = 0;
        HBE_STREAM stream = nullptr;
        ASSERT_EQ(init(&config, &samples, &size, &stream), 0u);
        // Both kinds of record ask libmp3lame for the tag.
        EXPECT_EQ(lame_get_bWriteVbrTag(flagsOf(stream)), 1);
        const std::string path = dir.File("tagged.mp3");
        std::string bytes;
        std::vector<uint8_t> output(size);
        const auto noise = Noise(44100, 2);
        uint32_t produced = 0;
        // Only whole chunks are encoded: with a chunk of 2304, 38 chunks take 87552 of the 88200
        // values and 648 are left out.
        for (size_t at = 0; at + samples <= noise.size(); at += samples) {
            ASSERT_EQ(encode(stream, samples, noise.data() + at, output.data(), &produced), 0u);
            bytes.append(reinterpret_cast<const char*>(output.data()), produced);
        }
        ASSERT_EQ(deinit(stream, output.data(), &produced), 0u);
        bytes.append(reinterpret_cast<const char*>(output.data()), produced);
        WriteText(path, bytes);
        // The encoded bytes carry neither marker yet, so any marker found later was put there by
        // the tag call.
        ASSERT_EQ(ReadText(path).find("Xing"), std::string::npos);
        ASSERT_EQ(ReadText(path).find("Info"), std::string::npos);
        if (c.order == kHeaderThenClose) {
            EXPECT_EQ(writeTag(path.c_str()), 0u);
            EXPECT_EQ(close(stream), 0u);
        } else {
            EXPECT_EQ(close(stream), 0u);
            EXPECT_EQ(c.order == kCloseThenInfoTag ? infoTag(stream, path.c_str()) : writeTag(path.c_str()),
                      0u);
            // The tag freed the stream.
            EXPECT_EQ(close(stream), BE_ERR_INVALID_HANDLE);
        }
        const std::string tagged = ReadText(path);
        // The tag is written over the bytes already in place, so the size does not change.
        EXPECT_EQ(tagged.size(), bytes.size());
        // find returns npos for an absent marker, so min picks whichever marker is present; it
        // must lie within the first 64 bytes and be followed by LAME's own text.
        const size_t tag = std::min(tagged.find("Xing"), tagged.find("Info"));
        EXPECT_LT(tag, 64u);
        EXPECT_NE(tagged.find("LAME", tag), std::string::npos);
    }
}

// What a program written for LAME's library looks up, and nothing of the tests' own.
TEST_F(LameEnc, TheLibraryExportsLAMEsInterface) {
    for (const char* name :
         {"beInitStream", "beEncodeChunk", "beDeinitStream", "beCloseStream", "beVersion", "beWriteVBRHeader",
          "beEncodeChunkFloatS16NI", "beFlushNoGap", "beWriteInfoTag"}) {
        // The release build must export all nine names.
        EXPECT_NE(::dlsym(release, name), nullptr) << name;
    }
    // The probe hook must not be exported by the release build.
    EXPECT_EQ(::dlsym(release, "LameEncFlags"), nullptr);
    BE_VERSION version{};
    // Filling with 0xee makes any byte the call leaves unwritten show; the last reserved byte must
    // come back as 0.
    std::memset(&version, 0xee, sizeof(version));
    reinterpret_cast<BEVERSION>(::dlsym(release, "beVersion"))(&version);
    lame_version_t engine{};
    get_lame_version_numerical(&engine);
    EXPECT_EQ(version.byDLLMajorVersion, 1);
    // The library's own version is fixed at 1.32, while the engine's version must match the linked
    // libmp3lame.
    EXPECT_EQ(version.byDLLMinorVersion, 32);
    EXPECT_EQ(version.byMajorVersion, engine.major);
    EXPECT_EQ(version.byMinorVersion, engine.minor);
    EXPECT_GE(version.wYear, 2024);
    EXPECT_TRUE(version.byMonth >= 1 && version.byMonth <= 12);
    EXPECT_TRUE(version.byDay >= 1 && version.byDay <= 31);
    // The homepage must be libmp3lame's own URL.
    EXPECT_EQ(std::string(version.zHomepage), get_lame_url());
    EXPECT_EQ(version.btReserved[124], 0);
}

}  // namespace

#endif
