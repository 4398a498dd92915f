/*
 * Holds one connection to the sound server: a threaded main loop and a context, set up by Connect
 * and torn down by Disconnect. Connect waits under the loop's lock for the context to become ready
 * or fail, while a timer on the loop ends the wait. The outcome is sorted into "no server running"
 * or libpulse's own error. Callbacks on the loop thread only wake the waiting thread.
 */
#include "capture/pulse/pulse_session.h"

#include "capture/sound_libraries.h"

TPulseSession::~TPulseSession() {
    Disconnect();
}

// This runs on the loop thread at each state change, so WaitUntil checks the state again.
void TPulseSession::ContextState(pa_context* /*c*/, void* self) {
    static_cast<TPulseSession*>(self)->Signal();
}

void TPulseSession::TimeUp(pa_mainloop_api* /*api*/, pa_time_event* /*event*/, const struct timeval* /*tv*/,
                           void* self) {
    auto* session = static_cast<TPulseSession*>(self);
    // timedOut is set before the signal, so the woken waiter sees it.
    session->timedOut = true;
    session->Signal();
}

// Callers hold the loop's lock, which threaded_mainloop_wait gives up while it waits. It returns
// true as soon as done() holds and false once the timer has fired first. The timer is freed either
// way.
bool TPulseSession::WaitUntil(const std::function<bool()>& done, int timeoutMs) {
    timedOut = false;
    pa_time_event* timer = pa->context_rttime_new(
        context, pa->rtclock_now() + static_cast<pa_usec_t>(timeoutMs) * PA_USEC_PER_MSEC, &TimeUp, this);
    bool result = false;
    for (;;) {
        if (done()) {
            result = true;
            break;
        }
        if (timedOut)
            break;
        pa->threaded_mainloop_wait(loop);
    }
    if (timer != nullptr)
        pa->threaded_mainloop_get_api(loop)->time_free(timer);
    return result;
}

bool TPulseSession::Connect(int timeoutMs, const TPulseLibrary* library) {
    TForeignAllocations foreign;
    // An existing context means the session is already connected, and nothing is reset.
    if (context != nullptr)
        return true;
    error.clear();
    noServer = false;
    // Without libpulse no server can be reached: callers go on as where none runs.
    pa = library;
    if (pa == nullptr) {
        noServer = true;
        error = kPulseLibraryMissing;
        return false;
    }
    loop = pa->threaded_mainloop_new();
    if (loop == nullptr) {
        error = "the sound library could not be set up";
        return false;
    }
    context = pa->context_new(pa->threaded_mainloop_get_api(loop), "Quillwave");
    if (context == nullptr) {
        error = "the sound library could not be set up";
        Disconnect();
        return false;
    }
    pa->context_set_state_callback(context, &ContextState, this);
    // Never start a server just to look for one.
    if (pa->context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
        pa->threaded_mainloop_start(loop) < 0) {
        noServer = true;
        error = "no sound server is running";
        Disconnect();
        return false;
    }
    Lock();
    // Settled means ready or a failed state; PA_CONTEXT_IS_GOOD still holds for the states on the
    // way to ready.
    const bool settled = WaitUntil(
        [this] {
            const pa_context_state_t s = pa->context_get_state(context);
            return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
        },
        timeoutMs);
    const bool ready = settled && pa->context_get_state(context) == PA_CONTEXT_READY;
    if (!ready) {
        const int code = pa->context_errno(context);
        // A timeout counts as no server, like a refused, invalid or ended connection. Any other
        // code keeps libpulse's text.
        noServer = !settled || code == PA_ERR_CONNECTIONREFUSED || code == PA_ERR_INVALIDSERVER ||
                   code == PA_ERR_CONNECTIONTERMINATED;
        error = noServer ? "no sound server is running" : pa->strerror(code);
    }
    Unlock();
    // Disconnect runs after Unlock, since the threaded loop must not be stopped while its lock is
    // held.
    if (!ready)
        Disconnect();
    return ready;
}

std::string TPulseSession::ServerReason() const {
    // While connected, the context's current error is given; otherwise the saved text.
    return context != nullptr ? pa->strerror(pa->context_errno(context)) : error;
}

void TPulseSession::Disconnect() {
    TForeignAllocations foreign;
    // The loop thread stops first so no callback runs while the context is freed. Clearing the
    // state callback keeps the disconnect's own state change from reaching this object.
    if (loop != nullptr)
        pa->threaded_mainloop_stop(loop);
    if (context != nullptr) {
        pa->context_set_state_callback(context, nullptr, nullptr);
        pa->context_disconnect(context);
        pa->context_unref(context);
        context = nullptr;
    }
    if (loop != nullptr) {
        pa->threaded_mainloop_free(loop);
        loop = nullptr;
    }
}
