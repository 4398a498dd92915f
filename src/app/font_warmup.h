// Fontconfig reads its configuration files and font lists the first time any text is measured:
// about a third of the way to the window on the screen. Begun on a thread of its own at start,
// that work overlaps Qt's own set-up, and the window finds it done (or, if Qt asks first, both
// load it and one copy is kept: never slower than before).
#pragma once

#include <thread>

class TFontWarmup {
  public:
    TFontWarmup();
    ~TFontWarmup();
    TFontWarmup(const TFontWarmup&) = delete;
    TFontWarmup& operator=(const TFontWarmup&) = delete;

  private:
    std::thread thread;
};
