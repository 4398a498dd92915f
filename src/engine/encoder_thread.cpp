/*
 * Carries audio from the capture side to the filter bank on a thread of its own, through a ring of
 * fixed-size blocks guarded by ringLock. Put and the gap methods fill the slot after writeIndex
 * and pulse dataEvent. Execute takes the slot after readIndex, writes it through the bank under
 * bankLock, and clears it. A mark set by MarkGap holds later blocks back until WriteGapAtMark
 * places the lost stretch as silence, inside an already queued block if need be. Device gaps
 * become silence with a label, and overflows become a zero-length label; counters under ringLock
 * feed the statistics commands.
 */
#include "engine/encoder_thread.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>

#include "core/command_receptor.h"
#include "core/command_tokenizer.h"
#include "core/sample_format.h"
#include "filters/filter_bank.h"
#include "io/file_finish.h"
#include "io/label_file.h"

// There are at least two blocks because one slot always stays free to tell full from empty; with a
// single block every Put would overflow. blockBytes is halved into 16-bit samples, so an odd byte
// is dropped. Unless createSuspended is set, the thread starts at once.
TEncoderThread::TEncoderThread(bool createSuspended, TFilterBank* b, int count, int blockBytes)
    : blockCount(count < 2 ? 2 : count), blockSamples(blockBytes / 2), bank(b) {
    blocks = std::make_unique<std::unique_ptr<int16_t[]>[]>(static_cast<size_t>(blockCount));
    for (int i = 0; i < blockCount; ++i)
        blocks[i] = std::make_unique<int16_t[]>(static_cast<size_t>(blockSamples));
    blockLengths = std::make_unique<int[]>(static_cast<size_t>(blockCount));
    blockSilence = std::make_unique<int64_t[]>(static_cast<size_t>(blockCount));
    blockSilenceAt = std::make_unique<int[]>(static_cast<size_t>(blockCount));
    blockDropped = std::make_unique<int64_t[]>(static_cast<size_t>(blockCount));
    // zeros is one block of zero samples, which ProcessSilence feeds to the bank piece by piece.
    zeros = std::make_unique<int16_t[]>(static_cast<size_t>(blockSamples));
    if (!createSuspended)
        Resume();
}

// Terminate comes first, so Execute stops waiting and drains the ring. The join waits for that
// last pass, and only then is the label file closed, because Execute may still write labels until
// it ends.
TEncoderThread::~TEncoderThread() {
    Terminate();
    if (thread.joinable())
        thread.join();
    CloseLabelFile();
}

// joinable is also true for a thread that has finished but was not joined, so a second call never
// starts another thread.
void TEncoderThread::Resume() {
    if (thread.joinable())
        return;
    thread = std::thread([this] { Execute(); });
}

void TEncoderThread::Terminate() {
    {
        // A mark no verdict will come for holds nothing back: the ring is drained to its end.
        std::lock_guard<std::mutex> guard(ringLock);
        markIndex = -1;
    }
    // The mark is cleared before this flag is set, so the final pass sees no mark. From here on,
    // Put accepts no more blocks.
    terminated = true;
    {
        std::lock_guard<std::mutex> guard(eventLock);
        ++pulses;
    }
    dataEvent.notify_all();
}

// Returns true at once when the thread never started. Otherwise it waits up to ms for Execute to
// set finished, and returns false on timeout.
bool TEncoderThread::WaitFor(int ms) {
    if (!thread.joinable())
        return true;
    std::unique_lock<std::mutex> guard(finishLock);
    return finishedEvent.wait_for(guard, std::chrono::milliseconds(ms), [this] { return finished; });
}

// Clamps the count to the range 0 through one block in bytes, so a longer buffer is cut to one
// block.
void TEncoderThread::WriteBlock(const void* data, int byteCount) {
    if (byteCount < 0)
        byteCount = 0;
    if (byteCount > blockSamples * 2)
        byteCount = blockSamples * 2;
    Put(data, byteCount, 0);
}

// A gap becomes a block with no audio and byteCount bytes of silence, appended at the ring's end.
void TEncoderThread::WriteGap(int64_t byteCount) {
    if (byteCount <= 0)
        return;
    Put(nullptr, 0, byteCount);
}

// Walks back from the newest block over the given number of queued audio bytes, never past floor.
// It returns the slot after which that place lies, and sets after to the audio bytes of the next
// block that lie behind the place. Silence-only blocks have length 0 and are stepped over. For
// example, with 4096-byte blocks in slots 4 and 5 and write at 5: bytes 6000 leaves 1904 inside
// slot 4, so the result is 3 with after 1904. Bytes 8192 gives 3 with after 4096, and bytes 0
// gives write with after 0.
int TEncoderThread::EntryBefore(int64_t bytes, int floor, int64_t& after) const {
    const int write = writeIndex.load(std::memory_order_relaxed);
    int i = write;
    int64_t rest = bytes;
    while (i != floor && rest > 0 && rest >= blockLengths[i]) {
        rest -= blockLengths[i];
        i = (i + blockCount - 1) % blockCount;
    }
    if (i != floor && rest > 0) {
        after = rest;  // the place lies inside block i
        return (i + blockCount - 1) % blockCount;
    }
    after = i != write ? blockLengths[(i + 1) % blockCount] : 0;
    return i;
}

// Holds back blocks later than a place sinceBytes before the newest audio, so silence for a loss
// reported late can still go ahead of them. With an existing mark, the walk stops there, so the
// new mark never lies behind the old one. Without a mark, the walk stops at readIndex and never
// reaches a block already taken.
void TEncoderThread::MarkGap(int64_t sinceBytes) {
    {
        std::lock_guard<std::mutex> guard(ringLock);
        int64_t after = 0;
        markIndex =
            EntryBefore(std::max<int64_t>(sinceBytes, 0),
                        markIndex >= 0 ? markIndex : readIndex.load(std::memory_order_relaxed), after);
    }
    Pulse();
}

// Clears the mark and places byteCount bytes of silence sinceBytes before the newest audio, but
// not before the mark. With no mark, or when the place is at the ring's end, the silence goes in
// as a new block through WriteGap. With no bytes, only a pulse is sent, which lets Execute release
// the held blocks.
void TEncoderThread::WriteGapAtMark(int64_t byteCount, int64_t sinceBytes) {
    {
        std::lock_guard<std::mutex> guard(ringLock);
        const int mark = markIndex;
        markIndex = -1;
        int64_t after = 0;
        const int before = mark >= 0 ? EntryBefore(std::max<int64_t>(sinceBytes, 0), mark, after) : -1;
        if (before >= 0 && before != writeIndex.load(std::memory_order_relaxed) && byteCount > 0) {
            // Audio that came after the loss waits behind the mark: the silence goes ahead of it,
            // inside the block where it falls.
            const int next = (before + 1) % blockCount;
            // This is how many bytes of the block go before the silence. In the EntryBefore
            // example, 4096 - 1904 = 2192 bytes of slot 4 come first. A block that already carries
            // silence keeps it at its start, and the new bytes join it there.
            blockSilenceAt[next] = blockSilence[next] > 0 ? 0 : static_cast<int>(blockLengths[next] - after);
            blockSilence[next] += byteCount;
            // This path does not go through Put, so it updates the same counters Put would for a
            // gap.
            streamBytesIn += byteCount;
            ++deviceDropouts;
            deviceLostBytes += byteCount;
            byteCount = 0;
        }
    }
    if (byteCount > 0)
        WriteGap(byteCount);
    else
        Pulse();
}

// pulses counts wake-ups under eventLock, so one sent while Execute is busy is not lost: Execute's
// wait compares the count with the last value it saw.
void TEncoderThread::Pulse() {
    {
        std::lock_guard<std::mutex> guard(eventLock);
        ++pulses;
    }
    dataEvent.notify_one();
}

// Does nothing once terminated. writeIndex is stored last, with release order, so Execute's
// acquire load sees the slot already filled.
void TEncoderThread::Put(const void* data, int byteCount, int64_t silenceBytes) {
    if (terminated.load())
        return;
    {
        std::lock_guard<std::mutex> guard(ringLock);
        const int read = readIndex.load(std::memory_order_relaxed);
        int next = (writeIndex.load(std::memory_order_relaxed) + 1) % blockCount;
        int64_t dropped = 0;
        if (next == read) {
            // Full: every pending block goes at once and only the newest survives. The audio
            // discarded is a dropout, marked where the newest block begins.
            const int write = writeIndex.load(std::memory_order_relaxed);
            int64_t audio = 0;
            // Sums the pending slots from read+1 through write, carrying along any overflow marks
            // they held.
            for (int i = (read + 1) % blockCount;; i = (i + 1) % blockCount) {
                audio += blockLengths[i];
                dropped += blockDropped[i];  // an earlier overflow's mark moves here too
                if (i == write)
                    break;
            }
            dropped += audio;
            // Reuses the first pending slot and never readIndex's own, because Execute may still
            // be processing that block outside the lock.
            next = (read + 1) % blockCount;
            ++overflowCount;
            overflowLostBytes += audio;
            if (markIndex >= 0)
                markIndex = read;  // what waited behind the mark is gone; the new block follows it
        }
        if (byteCount > 0)
            std::memcpy(blocks[next].get(), data, static_cast<size_t>(byteCount));
        // All four per-slot fields are overwritten, so nothing of a discarded block carries over
        // except what dropped collected.
        blockLengths[next] = byteCount;
        blockSilence[next] = silenceBytes;
        blockSilenceAt[next] = 0;
        blockDropped[next] = dropped;
        streamBytesIn += byteCount + silenceBytes;
        if (silenceBytes > 0) {
            ++deviceDropouts;
            deviceLostBytes += silenceBytes;
        }
        writeIndex.store(next, std::memory_order_release);
    }
    Pulse();
}

// Only the first failure is kept; a null or empty text is replaced by a generic message.
void TEncoderThread::NoteFailure(const char* text) {
    std::lock_guard<std::mutex> guard(failureLock);
    if (failure.empty())
        failure = (text != nullptr && text[0] != '\0') ? text : "The recording failed.";
}

void TEncoderThread::Execute() {
    uint64_t seen = 0;
    for (bool last = false; !last;) {
        // Once asked to end, one more pass empties the ring.
        last = terminated.load();
        if (!last) {
            std::unique_lock<std::mutex> guard(eventLock);
            // The timeout makes the loop check the ring at least every half second, even without a
            // pulse.
            dataEvent.wait_for(guard, std::chrono::milliseconds(500), [&] { return pulses != seen; });
            seen = pulses;
        }
        while (writeIndex.load(std::memory_order_acquire) != readIndex.load(std::memory_order_relaxed)) {
            const int16_t* block;
            int len;
            int64_t silence;
            int64_t dropped;
            int at;
            int index;
            {
                std::lock_guard<std::mutex> guard(ringLock);
                // Blocks behind a mark wait: silence may yet have to go ahead of them.
                const int end = markIndex >= 0 ? markIndex : writeIndex.load(std::memory_order_relaxed);
                if (readIndex.load(std::memory_order_relaxed) == end)
                    break;
                // busy is raised in the same locked step that moves readIndex, so IsDrained never
                // sees an empty ring while this block is still being written.
                busy = true;
                index = (readIndex.load(std::memory_order_relaxed) + 1) % blockCount;
                // readIndex moves before processing, and Put never writes the slot at readIndex,
                // so this block stays intact while the lock is released.
                readIndex.store(index, std::memory_order_relaxed);
                block = blocks[index].get();
                len = blockLengths[index];
                silence = blockSilence[index];
                at = blockSilenceAt[index];
                dropped = blockDropped[index];
                // fileBytesIn counts what is taken, so file time also includes blocks that are
                // discarded after a failure.
                fileBytesIn += len + silence;
            }
            int64_t written = 0;
            if (!failed) {
                // A converter or filter that fails must not end the thread silently: the failure
                // is kept for "get error" and the blocks keep flowing, to nowhere.
                try {
                    std::lock_guard<std::mutex> guard(bankLock);
                    // An overflow is marked by a zero-length label where the surviving block
                    // starts.
                    if (dropped > 0)
                        WriteLabel(filePosition, filePosition);
                    // Within a block, the order is: the first at bytes of audio, then the silence
                    // with its label, then the rest of the audio.
                    if (at > 0) {
                        written += bank->Process(block, at);
                        filePosition += at;
                        block += at / 2;
                        len -= at;
                    }
                    if (silence > 0) {
                        const int64_t from = filePosition;
                        written += ProcessSilence(silence);
                        WriteLabel(from, filePosition);
                    }
                    // A pure silence block makes no zero-length call, but an empty audio block
                    // still reaches the bank with length 0.
                    if (len > 0 || silence == 0)
                        written += bank->Process(block, len);
                    filePosition += len;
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
                // Both output counts grow by what the bank returned; after a failure they stay
                // unchanged for the blocks still taken.
                streamBytesOut += written;
                fileBytesOut += written;
                blockLengths[index] = 0;
                blockSilence[index] = 0;
                blockSilenceAt[index] = 0;
                blockDropped[index] = 0;
            }
            busy = false;
        }
    }
    std::lock_guard<std::mutex> guard(finishLock);
    finished = true;
    finishedEvent.notify_all();
}

// Feeds the silence from the zero block in pieces of whole frames that fit in one block. For
// example, 4096 samples and 6-byte frames give 8190-byte pieces, so 20000 bytes go as 8190, 8190
// and 3620.
int64_t TEncoderThread::ProcessSilence(int64_t bytes) {
    const int64_t frame = std::max<int64_t>(BytesPerFrame(*bank->getInputFormat()), 1);
    const int64_t piece = (static_cast<int64_t>(blockSamples) * 2 / frame) * frame;
    int64_t written = 0;
    for (int64_t left = bytes; left > 0;) {
        const int n = static_cast<int>(std::min(left, piece > 0 ? piece : left));
        written += bank->Process(zeros.get(), n);
        left -= n;
        filePosition += n;
        // StatisticsGet reads silenceBytesOut, so it is updated under ringLock for each piece.
        std::lock_guard<std::mutex> guard(ringLock);
        silenceBytesOut += n;
    }
    return written;
}

// Writes one line per gap to the current label file. Nothing is written when no name was given,
// when the format has no frame size or rate, or after an earlier label failure.
void TEncoderThread::WriteLabel(int64_t from, int64_t to) {
    if (labelFile.empty())
        return;
    const TSampleFormat format = *bank->getInputFormat();
    const int64_t frame = BytesPerFrame(format);
    if (frame <= 0 || format.Rate <= 0)
        return;
    if (labelFailed)
        return;
    if (!labels.IsOpen()) {
        // Made at the first gap only: a recording without dropouts has no label file. It belongs
        // to the file just recorded, which replaced any earlier one of that name.
        labelsMade = true;
        if (const int err = labels.Create(labelFile); err != 0) {
            NoteLabelFailure(LabelErrorText(labelFile, err));
            return;
        }
    }
    // The format a label track is imported from: start, end (seconds), text.
    // Whole frames: a position never falls inside one.
    const int64_t fromFrame = from / frame;
    // For example, 882000 bytes with 4-byte frames at 44100 Hz is frame 220500, written as
    // 5.000000.
    const int64_t toFrame = to / frame;
    char line[96];
    const int n = std::snprintf(line, sizeof line, "%.6f\t%.6f\tdropout\n",
                                static_cast<double>(fromFrame) / format.Rate,
                                static_cast<double>(toFrame) / format.Rate);
    if (n <= 0)
        return;
    // After a failed append the file is closed, and labelFailed stops any further attempts. The
    // error is kept apart from the recording's own failure.
    if (const int err = labels.Append(line, static_cast<size_t>(n)); err != 0) {
        NoteLabelFailure(LabelErrorText(labelFile, err));
        labels.Close();
    }
}

void TEncoderThread::NoteLabelFailure(const std::string& text) {
    // Said once; the recording itself goes on.
    labelFailed = true;
    std::lock_guard<std::mutex> guard(failureLock);
    if (labelFailure.empty())
        labelFailure = text;
}

void TEncoderThread::CloseLabelFile() {
    // A file with audio and without dropouts replaced any earlier one of its name, whose labels
    // would now mark gaps it does not have.
    if (!labelsMade && filePosition > 0 && !labelFile.empty())
        TLabelFile::RemoveStale(labelFile);
    labels.Close();
    // Reset for the next file: its own first gap creates its label file again, and label writing
    // is tried again after an earlier failure.
    labelsMade = false;
    labelFailed = false;
}

std::string TEncoderThread::LabelFailureText() {
    std::lock_guard<std::mutex> guard(failureLock);
    return labelFailure;
}

bool TEncoderThread::SwitchOutputFile(const std::string& fileName, const std::string& nextLabelFile,
                                      std::unique_ptr<TFileFinish>* finish) {
    if (finish == nullptr) {
        // Completes the old file once the lock is free again, so the ring drains meanwhile.
        std::unique_ptr<TFileFinish> finished;
        const bool ok = SwitchOutputFile(fileName, nextLabelFile, &finished);
        // A failure while completing the old file gives false, even though the new file is already
        // in use.
        try {
            if (finished)
                finished->Run();
        } catch (const std::exception& e) {
            NoteFailure(e.what());
            return false;
        }
        return ok;
    }
    // Holding bankLock keeps Execute from writing between the switch and the resets below.
    // bankLock is taken before ringLock, the same order ProcessSilence uses inside Execute.
    std::lock_guard<std::mutex> bankGuard(bankLock);
    bool ok = false;
    try {
        ok = bank->SwitchFileDeferred(fileName, *finish);
    } catch (const std::exception& e) {
        NoteFailure(e.what());
        return false;
    }
    // A refused switch leaves the current file's label file and per-file counters unchanged.
    if (!ok)
        return false;
    // The old label file is closed or, if stale, removed, and positions and counts start again
    // from the new file's beginning.
    CloseLabelFile();
    labelFile = nextLabelFile;
    filePosition = 0;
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

// Counts the slots pending between readIndex and writeIndex, with wrap-around. For example, 8
// blocks with read 6 and write 1 gives 3 (slots 7, 0 and 1). The count is at most blockCount - 1,
// and every caller here holds ringLock.
int TEncoderThread::Pending() const {
    const int w = writeIndex.load(std::memory_order_relaxed);
    const int r = readIndex.load(std::memory_order_relaxed);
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
    // Converts bytes to whole frames first, then to milliseconds, truncating. For example, 176400
    // bytes of 4-byte frames at 44100 Hz give 44100 frames, which is 1000 ms.
    return ((bytes / bytesPerFrame) * 1000) / format.Rate;
}

// Both byte counts come from one locked snapshot; the conversion to time runs after the lock is
// released.
void TEncoderThread::StreamTotals(int64_t& streamMs, int64_t& bytesOut) {
    int64_t in = 0;
    {
        std::lock_guard<std::mutex> guard(ringLock);
        in = streamBytesIn;
        bytesOut = streamBytesOut;
    }
    streamMs = MsFromBytes(in);
}

// Accepts only "get" as the first word. The rest of the line is tokenized afresh for
// StatisticsGet.
int TEncoderThread::StatisticsCommand(const std::string& text, std::string& result) {
    result.clear();
    TCommandTokenizer tokens(text);
    if (NextLowerWord(tokens) != "get")
        return csSyntax;
    TCommandTokenizer rest(tokens.RestOfLine());
    return StatisticsGet(rest, result);
}

// All counters are copied under one lock, so the answer describes a single moment. An unknown
// group or item gives csSyntax and leaves result untouched.
int TEncoderThread::StatisticsGet(TCommandTokenizer& tokens, std::string& result) {
    const std::string group = NextLowerWord(tokens);
    const std::string item = NextLowerWord(tokens);
    int64_t streamIn;
    int64_t streamOut;
    int64_t fileIn;
    int64_t fileOut;
    int pending;
    int overflows;
    int dropouts;
    int64_t lostBytes;
    int64_t silenceBytes;
    {
        std::lock_guard<std::mutex> guard(ringLock);
        streamIn = streamBytesIn;
        streamOut = streamBytesOut;
        fileIn = fileBytesIn;
        fileOut = fileBytesOut;
        pending = Pending();
        overflows = overflowCount;
        // The dropout count and lost time include buffer overflows as well as gaps reported by the
        // device.
        dropouts = deviceDropouts + overflowCount;
        lostBytes = deviceLostBytes + overflowLostBytes;
        silenceBytes = silenceBytesOut;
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
        // The level counts whole blocks of capacity, not the bytes they actually hold.
        value = static_cast<int64_t>(pending) * blockSamples * 2;
    } else if (group == "buffer" && item == "percent") {
        // One slot always stays free, so 8 blocks top out at 7 * 100 / 8 = 87 percent.
        value = static_cast<int64_t>(pending) * 100 / blockCount;
    } else if (group == "buffer" && item == "overflows") {
        value = overflows;
    } else if (group == "dropouts" && item == "count") {
        value = dropouts;
    } else if (group == "dropouts" && item == "time") {
        value = MsFromBytes(lostBytes);
    } else if (group == "dropouts" && item == "silence") {
        value = MsFromBytes(silenceBytes);
    } else {
        return csSyntax;
    }
    result = std::to_string(value);
    return csOk;
}
