// What is left of closing an output file once all its audio has been handed over. On some formats
// that is the slow part (the last frames, data moved inside the file, the final close), so it is
// taken out of the converter and may run on another thread while the converter writes the next file.
#pragma once

class TFileFinish {
  public:
    virtual ~TFileFinish() = default;
    // Completes and closes the file; runs once, on any thread, and throws what Close would have
    // thrown. It uses nothing of the converter but its library, so the converter must outlive it.
    virtual void Run() = 0;
};
