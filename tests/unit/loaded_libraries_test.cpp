// The sound and codec libraries are loaded when a recording first needs them. Where one cannot
// be, its caller fails as it does for any other reason and says why in a sentence, never crashes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "capture/alsa/alsa_wave_in.h"
#include "capture/pulse/pulse_library.h"
#include "capture/pulse/pulse_session.h"
#include "core/engine_error.h"
#include "encoders/acm/acm_codec.h"
#include "encoders/flac_converter.h"
#include "encoders/ogg_converter.h"
#include "encoders/opus_converter.h"
#include "os/library_loader.h"
#include "test_support.h"

namespace {

// Checks what each caller does when a sound or codec library cannot be loaded. The Ogg, FLAC and
// Opus converters, the GSM codec and the ALSA device each take a function returning a library
// table, and Missing<T> returns null, as a failed load does. The converters then throw from Open a
// sentence naming the libraries, create no file, and treat later Write and Close as no-ops. The
// codec and the device fail only when an encoder is made or a capture opened. LoadPulseLibrary and
// TLibraryLoader are also run against the system's libasound and libpulse.
template <class TTable>
const TTable* Missing() {
    return nullptr;
}

// The message of what call throws, or empty when it throws nothing.
template <class TCall>
std::string Thrown(TCall call) {
    // Only EEngineError is caught; any other exception leaves Thrown and fails the test.
    try {
        call();
    } catch (const EEngineError& e) {
        return e.what();
    }
    return "";
}

TEST(PulseLibrary, TheSystemsLibraryHasEveryFunction) {
    EXPECT_NE(LoadPulseLibrary(kPulseSoname), nullptr);
}

TEST(PulseLibrary, AMissingLibraryOrFunctionLoadsNothing) {
    // No system has a library by this name, so loading it fails.
    EXPECT_EQ(LoadPulseLibrary("libquillwave-no-such-library.so.0"), nullptr);
    // Loads, but has none of libpulse's functions.
    EXPECT_EQ(LoadPulseLibrary("libasound.so.2"), nullptr);
}

// A table is complete only with every library loaded and every function found; naming no
// library at all is no exception.
TEST(LibraryLoader, ATableIsCompleteOnlyWithEveryLibraryAndFunction) {
    using TFunction = int (*)();
    const struct {
        const char* soname;  // none named when null
        const char* function;
        bool complete;
    } cases[] = {
        {nullptr, "snd_pcm_open", false},
        {"libquillwave-no-such-library.so.0", "snd_pcm_open", false},
        {"libasound.so.2", "pa_context_new", false},
        {"libasound.so.2", "snd_pcm_open", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.soname != nullptr ? c.soname : "none");
        // An empty initializer_list names no library at all, and the resulting table counts as
        // incomplete.
        TLibraryLoader loader = c.soname != nullptr ? TLibraryLoader({c.soname})
                                                    : TLibraryLoader(std::initializer_list<const char*>{});
        TFunction entry = nullptr;
        // Find looks up one function and Finish reports whether every library and every function
        // was found.
        loader.Find(entry, c.function);
        EXPECT_EQ(loader.Finish(), c.complete);
        if (c.complete) {
            // First() is the first named library, which must be loaded when the table is complete.
            EXPECT_TRUE(loader.First().IsLoaded());
        }
    }
}

TEST(PulseLibrary, WithoutTheLibraryASessionFailsAsWithoutAServer) {
    const auto missing = LoadPulseLibrary("libquillwave-no-such-library.so.0");
    TPulseSession session;
    // A null library makes Connect fail the way a missing server does, so NoServer is true and
    // callers take the same path.
    EXPECT_FALSE(session.Connect(1000, missing.get()));
    EXPECT_FALSE(session.Connected());
    EXPECT_TRUE(session.NoServer());
    EXPECT_EQ(session.Error(),
              std::string("The sound server's library (libpulse.so.0) could not be loaded."));
}

TEST(VorbisLibrary, WithoutItAnOggFileFailsToOpenInASentenceAndIsNotMade) {
    TempDir dir;
    TOggConverter converter(&Missing<TVorbisLibrary>);
    const std::string name = dir.File("a.ogg");
    EXPECT_EQ(Thrown([&] { converter.Open(name, 0); }),
              "The Ogg Vorbis libraries (libogg.so.0, libvorbis.so.0, libvorbisenc.so.2) could not be "
              "loaded.");
    EXPECT_FALSE(converter.IsOpen());
    EXPECT_FALSE(std::filesystem::exists(name));
    // On a converter that never opened, Write of nothing returns 0 and Close does nothing.
    EXPECT_EQ(converter.Write(nullptr, 0), 0);
    converter.Close();
}

TEST(GsmLibrary, WithoutItTheCodecMakesNoEncoderAndSaysWhy) {
    const auto codec = NewGsmCodec(&Missing<TGsmLibrary>);
    TAcmFormat source;
    source.Channels = 1;
    source.SamplesPerSec = 8000;
    source.BitsPerSample = 16;
    source.BlockAlign = 2;
    source.AvgBytesPerSec = 16000;
    std::vector<TAcmFormat> formats;
    // The format list needs no library; the failure comes only when the encoder is made.
    codec->Formats(source, formats);
    ASSERT_EQ(formats.size(), 1u);
    EXPECT_EQ(Thrown([&] { codec->CreateEncoder(source, formats[0]); }),
              "The GSM 6.10 library (libgsm.so.1) could not be loaded.");
}

TEST(AlsaLibrary, WithoutItTheDeviceCannotCaptureAndSaysWhy) {
    TAlsaWaveIn device("default", &Missing<TAlsaLibrary>);
    TWaveFormat format;
    format.channels = 1;
    format.samplesPerSec = 8000;
    format.bitsPerSample = 16;
    format.blockAlign = 2;
    format.avgBytesPerSec = 16000;
    // The device reports through a false return and LastError rather than by throwing, and Start
    // fails afterwards as well.
    EXPECT_FALSE(device.Open(format, nullptr, nullptr));
    EXPECT_STREQ(device.LastError(), "The ALSA library (libasound.so.2) could not be loaded.");
    EXPECT_FALSE(device.Start());
    device.Close();
}

}  // namespace

TEST(FlacLibrary, WithoutItAFlacFileFailsToOpenInASentenceAndIsNotMade) {
    TempDir dir;
    TFlacConverter converter(&Missing<TFlacLibrary>);
    const std::string name = dir.File("a.flac");
    EXPECT_EQ(Thrown([&] { converter.Open(name, 0); }),
              "The FLAC library (libFLAC.so.12) could not be loaded.");
    EXPECT_FALSE(converter.IsOpen());
    EXPECT_FALSE(std::filesystem::exists(name));
    EXPECT_EQ(converter.Write(nullptr, 0), 0);
    converter.Close();
}

TEST(OpusLibrary, WithoutItAnOpusFileFailsToOpenInASentenceAndIsNotMade) {
    TempDir dir;
    TOpusConverter converter(&Missing<TOpusLibrary>);
    const std::string name = dir.File("a.opus");
    EXPECT_EQ(Thrown([&] { converter.Open(name, 0); }),
              "The Opus library (libopusenc.so.0) could not be loaded.");
    EXPECT_FALSE(converter.IsOpen());
    EXPECT_FALSE(std::filesystem::exists(name));
    EXPECT_EQ(converter.Write(nullptr, 0), 0);
    converter.Close();
}
