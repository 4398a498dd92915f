#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "os/console_input.h"

// Windows cannot wait on a pipe and a console alike, so a thread of its own reads standard
// input and hands over what it got. It is left blocked in its read at the end of the program.
struct TConsoleInput::TState {
    std::mutex lock;
    std::condition_variable changed;
    std::string received;
    bool ended = false;
    bool reading = false;
};

TConsoleInput::TConsoleInput() : state(std::make_shared<TState>()) {}

TConsoleInput::~TConsoleInput() = default;

bool TConsoleInput::Wait(TSignalWatch&, int ms, std::string& text) {
    std::unique_lock<std::mutex> guard(state->lock);
    if (!state->reading) {
        state->reading = true;
        std::thread([shared = state] {
            HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
            char buffer[4096];
            for (;;) {
                DWORD got = 0;
                const bool ok = ::ReadFile(input, buffer, sizeof(buffer), &got, nullptr) != 0;
                std::lock_guard<std::mutex> g(shared->lock);
                if (!ok || got == 0) {
                    shared->ended = true;
                    shared->changed.notify_all();
                    return;
                }
                shared->received.append(buffer, got);
                shared->changed.notify_all();
            }
        }).detach();
    }
    state->changed.wait_for(guard, std::chrono::milliseconds(ms),
                            [this] { return !state->received.empty() || state->ended; });
    const bool got = !state->received.empty();
    text += state->received;
    state->received.clear();
    return got || !state->ended;
}
