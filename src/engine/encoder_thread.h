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

#include "io/label_file.h"

class TFilterBank;
class TFileFinish;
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
    // Driver thread: the device lost byteCount bytes here; silence of that length takes their
    // place, so the recording keeps time with the clock.
    void WriteGap(int64_t byteCount);
    // Driver thread: the device may have lost audio sinceBytes before the end of what was
    // written; blocks from there on wait until WriteGapAtMark says how much (0: nothing) and
    // where, and its silence goes there. A later mark only lets go of more.
    void MarkGap(int64_t sinceBytes);
    void WriteGapAtMark(int64_t byteCount, int64_t sinceBytes);
    // Where the gaps of the first file are marked ("<file>.labels.txt"); empty for none. Set
    // before Resume.
    void SetLabelFile(const std::string& path) { labelFile = path; }
    // labelFile: where the gaps of the new file are marked, empty for none. With finish, the old
    // file's completion is left to the job put there (see TFileFinish), else done before returning.
    bool SwitchOutputFile(const std::string& fileName, const std::string& labelFile = "",
                          std::unique_ptr<TFileFinish>* finish = nullptr);
    int StatisticsCommand(const std::string& text, std::string& result);
    // Milliseconds of audio taken in and bytes written since the recording started.
    void StreamTotals(int64_t& streamMs, int64_t& bytesOut);

    // The text of the first failure of the bank, empty when there was none.
    std::string FailureText();
    // Why the dropouts could not be marked, empty when they could; the recording goes on.
    std::string LabelFailureText();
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
    // Puts one ring entry: audio, or a gap of silenceBytes when data is null.
    void Put(const void* data, int byteCount, int64_t silenceBytes);
    void Pulse();  // wakes the encoder thread
    // Under ringLock: the last entry wholly ahead of the place bytes before the end of what was
    // written, going no further back than floor; after: the bytes of the next entry behind it.
    int EntryBefore(int64_t bytes, int floor, int64_t& after) const;
    // Encoder thread, under bankLock: passes a gap's silence to the bank; returns bytes written.
    int64_t ProcessSilence(int64_t bytes);
    // Under bankLock: one line in the label file, from and to in bytes of the current file.
    void WriteLabel(int64_t from, int64_t to);
    void NoteLabelFailure(const std::string& text);
    // Ends the current file's labels; removes an earlier recording's when this file has none.
    void CloseLabelFile();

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
    // Dropouts: gaps the device told of (filled with silence), and audio a full ring discarded.
    std::unique_ptr<int64_t[]> blockSilence;  // a gap entry's silence, 0 for audio
    std::unique_ptr<int[]> blockSilenceAt;    // the bytes of audio that go ahead of that silence
    std::unique_ptr<int64_t[]> blockDropped;  // audio discarded by the overflow this entry ended
    int deviceDropouts = 0;
    int64_t deviceLostBytes = 0;
    int64_t overflowLostBytes = 0;
    int64_t silenceBytesOut = 0;  // silence passed to the bank
    int markIndex = -1;           // the block written last before a suspected gap, -1 for none
    std::unique_ptr<int16_t[]> zeros;
    // The labels of the current file, under bankLock.
    std::string labelFile;
    TLabelFile labels;
    bool labelsMade = false;   // this file's label file was tried
    bool labelFailed = false;  // and could not be written
    int64_t filePosition = 0;  // bytes passed to the bank for the current file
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
    std::string labelFailure;
    bool failed = false;  // encoder thread only
};
