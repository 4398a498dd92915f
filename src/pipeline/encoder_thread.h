// Decouples capture from encoding: a ring of blocks filled on the driver's thread and drained
// through the filter bank on a thread of its own.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class TFilterBank;
class TCommandTokenizer;

class TEncoderThread {
  public:
    // The thread runs from Resume; the ring and its blocks are allocated here, once.
    TEncoderThread(bool createSuspended, TFilterBank* bank, int blockCount, int blockBytes);
    ~TEncoderThread();
    TEncoderThread(const TEncoderThread&) = delete;
    TEncoderThread& operator=(const TEncoderThread&) = delete;

    void Resume();
    // Asks the thread to end once the ring is empty; blocks written afterwards are dropped.
    void Terminate();
    // True when the thread has ended (or never ran) within ms milliseconds.
    bool WaitFor(int ms);

    // Driver thread: copies one block into the ring; a full ring is cleared first.
    void WriteBlock(const void* data, int byteCount);
    bool SwitchOutputFile(const std::string& fileName);
    int StatisticsCommand(const std::string& text, std::string& result);

    // The text of the first failure of the bank, empty when there was none.
    std::string FailureText();
    // No block waits in the ring and none is being processed.
    bool IsDrained();
    int PendingBlocks();
    // Bytes of audio the current output file has been given.
    int64_t FileBytesIn();
    int BlockCount() const { return blockCount; }

  private:
    void Execute();
    int Pending() const;  // under ringLock
    int64_t MsFromBytes(int64_t bytes);
    int StatisticsGet(TCommandTokenizer& tokens, std::string& result);
    void NoteFailure(const char* text);

    const int blockCount;
    const int blockSamples;
    std::unique_ptr<std::unique_ptr<int16_t[]>[]> blocks;
    std::unique_ptr<int[]> blockLengths;
    std::atomic<int> writeIndex{0};
    std::atomic<int> readIndex{0};
    int64_t streamBytesOut = 0;
    int64_t streamBytesIn = 0;
    int64_t fileBytesOut = 0;
    int64_t fileBytesIn = 0;
    int overflowCount = 0;
    TFilterBank* bank;
    std::mutex ringLock;
    std::mutex bankLock;

    // The data event: a counter the driver bumps, so no pulse is ever missed.
    std::mutex eventLock;
    std::condition_variable dataEvent;
    uint64_t pulses = 0;

    std::atomic<bool> terminated{false};
    std::atomic<bool> busy{false};
    std::mutex finishLock;
    std::condition_variable finishedEvent;
    bool finished = false;
    std::thread thread;

    std::mutex failureLock;
    std::string failure;
    bool failed = false;  // encoder thread only
};
