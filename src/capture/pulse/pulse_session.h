// One connection to the sound server through libpulse, with its own event thread. Everything
// that touches the context or its streams runs with the lock held.
#pragma once

#include <pulse/pulseaudio.h>

#include <functional>
#include <string>

#include "capture/pulse/pulse_library.h"

class TPulseSession {
  public:
    TPulseSession() = default;
    ~TPulseSession();
    TPulseSession(const TPulseSession&) = delete;
    TPulseSession& operator=(const TPulseSession&) = delete;

    // Connects without starting a server, through library's functions. False: Error() says why,
    // NoServer() when none runs or libpulse could not be loaded (null library).
    bool Connect(int timeoutMs, const TPulseLibrary* library = PulseLibrary());
    void Disconnect();
    bool Connected() const { return context != nullptr; }
    pa_context* Context() const { return context; }
    pa_threaded_mainloop* Loop() const { return loop; }
    // libpulse's functions, once connected.
    const TPulseLibrary& Pulse() const { return *pa; }

    void Lock() { pa->threaded_mainloop_lock(loop); }
    void Unlock() { pa->threaded_mainloop_unlock(loop); }
    // With the lock held: waits until done() or the time is up; true when done.
    bool WaitUntil(const std::function<bool()>& done, int timeoutMs);
    // From a callback of the event thread: wakes WaitUntil.
    void Signal() { pa->threaded_mainloop_signal(loop, 0); }

    const std::string& Error() const { return error; }
    bool NoServer() const { return noServer; }
    // The server's reason for the last failed request, as words.
    std::string ServerReason() const;

  private:
    static void ContextState(pa_context* c, void* self);
    static void TimeUp(pa_mainloop_api* api, pa_time_event* event, const struct timeval* tv, void* self);

    const TPulseLibrary* pa = nullptr;
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    bool timedOut = false;
    bool noServer = false;
    std::string error;
};
