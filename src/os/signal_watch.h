// Requests to end (SIGTERM, SIGINT, SIGHUP) as bytes on a pipe: the program notices them in its
// own loop and ends the recording as a stop does, instead of dying in the middle of a file.
#pragma once

// A write to a pipe or FIFO whose reader has gone fails with EPIPE, which the writer turns into
// a sentence, instead of the signal ending the program without a word. Programs it starts get
// the usual behaviour back.
void IgnoreBrokenPipes();

class TSignalWatch {
  public:
    // Catches the three signals for the life of this object; one watch per process.
    TSignalWatch();
    ~TSignalWatch();
    TSignalWatch(const TSignalWatch&) = delete;
    TSignalWatch& operator=(const TSignalWatch&) = delete;

    bool Installed() const { return readFd >= 0; }
    // Readable while a signal waits to be taken: for a poll or a socket notifier.
    int ReadFd() const { return readFd; }
    // The signal that arrived first since the last call, or 0; takes every waiting one.
    int Take();
    // Waits at most ms milliseconds for a signal: the signal, or 0.
    int Wait(int ms);

  private:
    int readFd = -1;
    int writeFd = -1;
};
