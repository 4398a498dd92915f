// What the window needs first and Qt's own set-up does not: fontconfig's configuration and font
// lists (read the first time any text is measured, about a third of the way to the window on
// the screen) and the encoder libraries. Loaded on a thread of their own at start, they overlap
// Qt's set-up, and the window finds them done. Whoever asks first while this still runs loads
// the same again (fontconfig keeps one copy, a library is loaded once): never slower than before.
#pragma once

#include <memory>
#include <thread>
#include <vector>

class TDynamicLibrary;

class TStartupWarmup {
  public:
    TStartupWarmup();
    // Waits for the thread; the encoder libraries stay with whoever else opened them.
    ~TStartupWarmup();
    TStartupWarmup(const TStartupWarmup&) = delete;
    TStartupWarmup& operator=(const TStartupWarmup&) = delete;

  private:
    std::vector<std::unique_ptr<TDynamicLibrary>> libraries;
    std::thread thread;
};
