// Completes the files a recording has finished with, one after the other on a thread of its own,
// so that closing a file never holds up the window or the encoder thread. Failures are kept for
// the recording's own failure report.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "io/file_finish.h"

class TFileFinisher {
  public:
    // Files waiting at most; a further one waits in Add until one is complete (cuts faster than
    // files complete would otherwise hold ever more memory).
    static constexpr size_t kMaxWaiting = 4;

    TFileFinisher() = default;
    // Completes every file still waiting: none is left unfinished.
    ~TFileFinisher();
    TFileFinisher(const TFileFinisher&) = delete;
    TFileFinisher& operator=(const TFileFinisher&) = delete;

    // Takes the job; the thread starts with the first one.
    void Add(std::unique_ptr<TFileFinish> job);
    // True when every job added has run, within ms milliseconds.
    bool WaitFor(int ms);
    // The first failure of a job, empty when none failed.
    std::string FailureText();

  private:
    void Execute();

    std::mutex lock;
    std::condition_variable changed;
    std::deque<std::unique_ptr<TFileFinish>> waiting;
    bool running = false;  // a job is out of the queue and running
    bool ending = false;
    std::string failure;
    std::thread thread;
};
