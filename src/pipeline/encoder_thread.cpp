/*
 * Buffers audio between capture and the filter bank. WriteBlock copies each block into a ring
 * under ringLock and bumps a pulse counter. Execute, on the thread Resume starts, takes blocks one
 * at a time and passes them to bank->Process under bankLock. The writer never fills the slot at
 * readIndex, so the reader uses that slot without holding ringLock. Stream and file byte counters
 * live under ringLock; StatisticsGet reads them together and SwitchOutputFile resets the file
 * ones.
 */
#include "pipeline/encoder_thread.h"

#include <chrono>
#include <cstring>
#include <exception>

#include "filters/filter_bank.h"
#include "pipeline/sample_format.h"
#include "server/command_receptor.h"
#include "server/command_tokenizer.h"

TEncoderThread::TEncoderThread(bool createSuspended, TFilterBank* b, int count, int blockBytes)
    : blockCount(count < 2 ? 2 : count), blockSamples(blockBytes / 2), bank(b) {
    blocks = std::make_unique<std::unique_ptr<int16_t[]>[]>(static_cast<size_t>(blockCount));
    for (int i = 0; i < blockCount; ++i)
        blocks[i] = std::make_unique<int16_t[]>(static_cast<size_t>(blockSamples));
    blockLengths = std::make_unique<int[]>(static_cast<size_t>(blockCount));
    if (!createSuspended)
        Resume();
}

TEncoderThread::~TEncoderThread() {
    // Terminate must come before join, or join would wait on a loop that only ends once terminated
    // is set.
    Terminate();
    if (thread.joinable())
        thread.join();
}

void TEncoderThread::Resume() {
    if (thread.joinable())
        return;
    thread = std::thread([this] { Execute(); });
}

void TEncoderThread::Terminate() {
    terminated = true;
    {
        std::lock_guard<std::mutex> guard(eventLock);
        // Bumping pulses under eventLock makes Execute's wait predicate true, so the thread wakes
        // at once rather than after its 500 ms timeout.
        ++pulses;
    }
    dataEvent.notify_all();
}

bool TEncoderThread::WaitFor(int ms) {
    if (!thread.joinable())
        return true;
    std::unique_lock<std::mutex> guard(finishLock);
    return finishedEvent.wait_for(guard, std::chrono::milliseconds(ms), [this] { return finished; });
}

void TEncoderThread::WriteBlock(const void* data, int byteCount) {
    if (terminated.load())
        return;
    if (byteCount < 0)
        byteCount = 0;
    if (byteCount > blockSamples * 2)
        byteCount = blockSamples * 2;
    {
        std::lock_guard<std::mutex> guard(ringLock);
        const int read = readIndex.load(std::memory_order_relaxed);
        // Both indices start at 0, so the first block lands in slot 1. With blockCount 4 and
        // readIndex 2, a writeIndex of 1 gives next 2 == read: full.
        int next = (writeIndex.load(std::memory_order_relaxed) + 1) % blockCount;
        if (next == read) {
            // Full: every pending block goes at once and only the newest survives.
            next = (read + 1) % blockCount;
            ++overflowCount;
        }
        if (byteCount > 0)
            std::memcpy(blocks[next].get(), data, static_cast<size_t>(byteCount));
        blockLengths[next] = byteCount;
        streamBytesIn += byteCount;
        writeIndex.store(next, std::memory_order_release);
    }
    {
        std::lock_guard<std::mutex> guard(eventLock);
        ++pulses;
    }
    dataEvent.notify_one();
}

void TEncoderThread::NoteFailure(const char* text) {
    std::lock_guard<std::mutex> guard(failureLock);
    if (failure.empty())
        failure = (text != nullptr && text[0] != '\0') ? text : "The recording failed.";
}

void TEncoderThread::Execute() {
    // seen holds the last pulse count handled; a pulse arriving during processing leaves pulses !=
    // seen, so the next wait returns at once.
    uint64_t seen = 0;
    while (!terminated.load()) {
        {
            std::unique_lock<std::mutex> guard(eventLock);
            dataEvent.wait_for(guard, std::chrono::milliseconds(500), [&] { return pulses != seen; });
            seen = pulses;
        }
        while (writeIndex.load(std::memory_order_acquire) != readIndex.load(std::memory_order_relaxed)) {
            // busy is set before readIndex moves, so IsDrained never sees an empty ring while a
            // taken block is still unprocessed.
            busy = true;
            const int16_t* block;
            int len;
            int index;
            {
                std::lock_guard<std::mutex> guard(ringLock);
                index = (readIndex.load(std::memory_order_relaxed) + 1) % blockCount;
                readIndex.store(index, std::memory_order_relaxed);
                block = blocks[index].get();
                len = blockLengths[index];
                fileBytesIn += len;
            }
            int written = 0;
            if (!failed) {
                // A converter or filter that fails must not end the thread silently: the failure
                // is kept for "get error" and the blocks keep flowing, to nowhere.
                try {
                    // Holding bankLock keeps SwitchOutputFile from changing the file in the middle
                    // of a block.
                    std::lock_guard<std::mutex> guard(bankLock);
                    written = bank->Process(block, len);
                } catch (const std::exception& e) {
                    failed = true;
                    NoteFailure(e.what());
                } catch (...) {
                    failed = true;
                    NoteFailure(nullptr);
                }
            }
            {
                std::lock_guard<std::mutex> guard(ringLock);
                // After a failure written stays 0, so output counters stop while input counters go
                // on.
                streamBytesOut += written;
                fileBytesOut += written;
                blockLengths[index] = 0;
            }
            busy = false;
        }
    }
    std::lock_guard<std::mutex> guard(finishLock);
    finished = true;
    finishedEvent.notify_all();
}

bool TEncoderThread::SwitchOutputFile(const std::string& fileName) {
    // Locks go bankLock then ringLock; Execute never holds both at once, so the two cannot wait on
    // each other.
    std::lock_guard<std::mutex> bankGuard(bankLock);
    bool ok = false;
    try {
        ok = bank->SwitchFile(fileName);
    } catch (const std::exception& e) {
        NoteFailure(e.what());
        return false;
    }
    if (!ok)
        return false;
    std::lock_guard<std::mutex> ringGuard(ringLock);
    fileBytesOut = 0;
    fileBytesIn = 0;
    return true;
}

int64_t TEncoderThread::FileBytesIn() {
    std::lock_guard<std::mutex> guard(ringLock);
    return fileBytesIn;
}

std::string TEncoderThread::FailureText() {
    std::lock_guard<std::mutex> guard(failureLock);
    return failure;
}

int TEncoderThread::Pending() const {
    const int w = writeIndex.load(std::memory_order_relaxed);
    const int r = readIndex.load(std::memory_order_relaxed);
    // Counts the wrap: with blockCount 4, writeIndex 1 and readIndex 3 it gives 4 + 1 - 3 = 2. It
    // never exceeds blockCount - 1.
    return w >= r ? w - r : blockCount + w - r;
}

int TEncoderThread::PendingBlocks() {
    std::lock_guard<std::mutex> guard(ringLock);
    return Pending();
}

bool TEncoderThread::IsDrained() {
    std::lock_guard<std::mutex> guard(ringLock);
    return Pending() == 0 && !busy.load();
}

int64_t TEncoderThread::MsFromBytes(int64_t bytes) {
    const TSampleFormat format = *bank->getInputFormat();
    const int64_t bytesPerFrame = BytesPerFrame(format);
    // A format without frames or rate has no time; 0 rather than a division by zero.
    if (bytesPerFrame <= 0 || format.Rate <= 0)
        return 0;
    // Whole frames first: 176400 bytes of 44100 Hz stereo 16-bit is 176400 / 4 = 44100 frames,
    // then 44100 * 1000 / 44100 = 1000 ms.
    return ((bytes / bytesPerFrame) * 1000) / format.Rate;
}

int TEncoderThread::StatisticsCommand(const std::string& text, std::string& result) {
    result.clear();
    TCommandTokenizer tokens(text);
    if (NextLowerWord(tokens) != "get")
        return csSyntax;
    TCommandTokenizer rest(tokens.RestOfLine());
    return StatisticsGet(rest, result);
}

int TEncoderThread::StatisticsGet(TCommandTokenizer& tokens, std::string& result) {
    const std::string group = NextLowerWord(tokens);
    const std::string item = NextLowerWord(tokens);
    int64_t streamIn;
    int64_t streamOut;
    int64_t fileIn;
    int64_t fileOut;
    int pending;
    int overflows;
    {
        // Every counter is copied under one lock, so the reply reflects a single moment.
        std::lock_guard<std::mutex> guard(ringLock);
        streamIn = streamBytesIn;
        streamOut = streamBytesOut;
        fileIn = fileBytesIn;
        fileOut = fileBytesOut;
        pending = Pending();
        overflows = overflowCount;
    }
    int64_t value;
    if (group == "stream" && item == "time") {
        value = MsFromBytes(streamIn);
    } else if (group == "stream" && item == "size") {
        value = streamOut;
    } else if (group == "file" && item == "time") {
        value = MsFromBytes(fileIn);
    } else if (group == "file" && item == "size") {
        value = fileOut;
    } else if (group == "buffer" && item == "level") {
        // Pending blocks count at full size whatever their stored length: 3 blocks of 2048 samples
        // report 12288.
        value = static_cast<int64_t>(pending) * blockSamples * 2;
    } else if (group == "buffer" && item == "percent") {
        // At most blockCount - 1 blocks can be pending, so with blockCount 4 this peaks at 75.
        value = static_cast<int64_t>(pending) * 100 / blockCount;
    } else if (group == "buffer" && item == "overflows") {
        value = overflows;
    } else {
        return csSyntax;
    }
    result = std::to_string(value);
    return csOk;
}
