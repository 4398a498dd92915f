// libpulse is loaded when the sound server is first asked for. Where it cannot be, a connection
// fails as where no server runs, so the callers turn to ALSA, and says why in a sentence.
#include <gtest/gtest.h>

#include <string>

#include "platform/pulse_library.h"
#include "platform/pulse_session.h"

namespace {

TEST(PulseLibrary, TheSystemsLibraryHasEveryFunction) {
    EXPECT_NE(LoadPulseLibrary(kPulseSoname), nullptr);
}

TEST(PulseLibrary, AMissingLibraryOrFunctionLoadsNothing) {
    EXPECT_EQ(LoadPulseLibrary("libquillwave-no-such-library.so.0"), nullptr);
    // Loads, but has none of libpulse's functions.
    EXPECT_EQ(LoadPulseLibrary("libasound.so.2"), nullptr);
}

TEST(PulseLibrary, WithoutTheLibraryASessionFailsAsWithoutAServer) {
    const auto missing = LoadPulseLibrary("libquillwave-no-such-library.so.0");
    TPulseSession session;
    EXPECT_FALSE(session.Connect(1000, missing.get()));
    EXPECT_FALSE(session.Connected());
    EXPECT_TRUE(session.NoServer());
    EXPECT_EQ(session.Error(),
              std::string("The sound server's library (libpulse.so.0) could not be loaded."));
}

}  // namespace
