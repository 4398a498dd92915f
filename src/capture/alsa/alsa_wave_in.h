// The default input device straight through ALSA: the device PortAudio takes by default, opened
// by its name. PortAudio first opens every device the ALSA configuration lists, loading every
// plugin with its libraries, which cost a recording of a minute a tenth of its CPU time.
#pragma once

#include <alsa/asoundlib.h>
#include <poll.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "capture/alsa/alsa_library.h"
#include "capture/capture_clock.h"
#include "capture/device_wave_in.h"

class TAlsaWaveIn : public TDeviceWaveIn {
  public:
    // loadLibrary gives ALSA's functions at Open, or null when libasound is missing.
    explicit TAlsaWaveIn(std::string deviceName = "default",
                         const TAlsaLibrary* (*loadLibrary)() = &AlsaLibrary);
    ~TAlsaWaveIn() override;
    TAlsaWaveIn(const TAlsaWaveIn&) = delete;
    TAlsaWaveIn& operator=(const TAlsaWaveIn&) = delete;

    // Opens the device and checks the format; the stream is set up at Start, when the size of
    // the queued buffers is known.
    bool Open(const TWaveFormat& format, TCallback callback, void* instance) override;
    bool Start() override;
    // Everything captured up to the moment of the stop still goes on, then the stream ends.
    bool Stop() override;
    void Close() override;
    bool IsDelivering() override;

    const char* LastError() const override { return lastError.c_str(); }
    unsigned long TransferFrames() const override { return transferFrames; }

  private:
    void Capture();  // the driver thread
    // Reads what the device holds, at most up to frame `limit` of the stream; false once the
    // device is gone.
    bool ReadAvailable(uint64_t limit);
    bool Recover(long error);
    // After the device reported an error: false when it is gone.
    bool RecoverState();
    // The device has handed over all it holds: tells a loss, if the clock shows one.
    void NoteDrained(uint64_t limit);
    uint64_t StopTarget();
    bool Fail(const char* what, int error);

    std::string deviceName;
    const TAlsaLibrary* (*loadLibrary)();
    const TAlsaLibrary* alsa = nullptr;  // from Open on
    snd_pcm_t* pcm = nullptr;
    int wakeFd = -1;  // Stop wakes the driver thread through it
    std::thread driver;
    std::vector<pollfd> fds;  // the device's, then wakeFd; set at Start
    std::vector<uint8_t> transfer;
    unsigned long transferFrames = 0;
    uint64_t framesRead = 0;  // driver thread only
    bool overrun = false;     // driver thread only
    TCaptureClock clock;      // driver thread only
    bool started = false;
    TDeliveryWatch watch;
    std::string lastError;
};
