/*
 * Drives TEncoderThread directly with TGateBank, a filter bank that records the first sample of
 * each block it gets and can be held inside Process, so a test can keep the encoding thread busy
 * while it fills the ring. Blocks are filled with a tag value, so the list of tags the bank saw
 * shows which blocks were kept, discarded or preceded by silence (tag 0). The tests cover
 * overflows, termination, output-file switches, the statistics answers and how times follow the
 * bank's format, and the dropout label file. Gaps arrive in two ways: WriteGap adds silence at
 * once, while MarkGap holds back the audio that follows until WriteGapAtMark gives the loss's
 * length and its distance back from the end.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/encoder_thread.h"
#include "filters/filter_bank.h"
#include "test_support.h"

namespace {

// A bank that notes the first sample of every block and can be held inside Process.
class TGateBank : public TFilterBank {
  public:
    // These succeed and do nothing, so the tests see only blocks, switches and the format.
    bool Open(TConverter*, const std::string&) override { return true; }
    bool Close() override { return true; }
    int Flush() override { return 0; }
    // Notes the tag (-1 for an empty block), counts the entry and notifies before waiting, so
    // WaitEntered sees the thread inside Process even while the gate is shut. The wait releases
    // the lock, so Hold, Release and Seen stay usable meanwhile.
    int Process(const int16_t* samples, int byteCount) override {
        std::unique_lock<std::mutex> guard(lock);
        seen.push_back(byteCount > 0 ? samples[0] : -1);
        ++entered;
        changed.notify_all();
        changed.wait(guard, [this] { return open; });
        // The throw comes after the gate, so the failing block's tag is already in seen. The
        // message is the failure text the thread must report.
        if (throwOn >= 0 && byteCount > 0 && samples[0] == throwOn)
            throw std::runtime_error("Ogg Vorbis error");
        // The count returned is what the stream and file size statistics grow by, as
        // SixtyFourBitCountersPrintInFull shows.
        return bytesOut;
    }
    // Records every name asked for, even when switchResult makes the switch fail.
    bool SwitchFile(const std::string& name) override {
        switched.push_back(name);
        return switchResult;
    }
    void setInputFormat(const TSampleFormat& f) override { format = f; }
    // Changing format between queries changes the times reported, as TimesFollowTheBanksFormat
    // shows.
    TSampleFormat* getInputFormat() override { return &format; }

    void Hold() {
        std::lock_guard<std::mutex> guard(lock);
        open = false;
    }
    void Release() {
        {
            std::lock_guard<std::mutex> guard(lock);
            open = true;
        }
        changed.notify_all();
    }
    // Returns once at least n blocks have entered Process, whether the gate is open or shut.
    void WaitEntered(int n) {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [&] { return entered >= n; });
    }
    std::vector<int> Seen() {
        std::lock_guard<std::mutex> guard(lock);
        return seen;
    }

    // 16-bit stereo is 4 bytes a frame, so a 48000-byte block is 12000 frames, about 272 ms at
    // 44100 Hz.
    TSampleFormat format{44100, 16, 2};
    int bytesOut = 0;
    // -1 never matches, because every tag the tests write is 0 or more.
    int throwOn = -1;
    bool switchResult = true;
    std::vector<std::string> switched;

  private:
    std::mutex lock;
    std::condition_variable changed;
    bool open = true;
    int entered = 0;
    std::vector<int> seen;
};

std::string Stat(TEncoderThread& t, const std::string& text, int expectedStatus = 0) {
    std::string result;
    EXPECT_EQ(t.StatisticsCommand(text, result), expectedStatus) << text;
    return result;
}

// bytes / 2 samples of 16 bits, every one equal to tag, so samples[0] names the block.
void WriteTagged(TEncoderThread& t, int16_t tag, int bytes = 48000) {
    std::vector<int16_t> block(static_cast<size_t>(bytes / 2), tag);
    t.WriteBlock(block.data(), bytes);
}

// Polls every millisecond with no limit, so a thread that never drains hangs the test.
void WaitDrained(TEncoderThread& t) {
    while (!t.IsDrained())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST(EncoderThread, AFullRingIsClearedAndOnlyTheNewestBlockSurvives) {
    TGateBank bank;
    TEncoderThread t(true, &bank, 64, 48000);
    t.Resume();
    bank.Hold();
    WriteTagged(t, 0);
    bank.WaitEntered(1);  // the thread is busy with block 0
    for (int16_t i = 1; i <= 63; ++i)
        WriteTagged(t, i);
    // Block 0 is held in Process, so 63 blocks wait: 63 * 100 / 64 = 98.4, reported as 98.
    EXPECT_EQ(Stat(t, "get buffer percent"), "98");
    EXPECT_EQ(Stat(t, "get buffer overflows"), "0");
    // The ring is full, so this write throws away the 63 waiting blocks and keeps only block 64.
    // It counts one overflow, and the level shows that one block.
    WriteTagged(t, 64);
    EXPECT_EQ(Stat(t, "get buffer overflows"), "1");
    EXPECT_EQ(Stat(t, "get buffer level"), "48000");
    bank.Release();
    WaitDrained(t);
    EXPECT_EQ(bank.Seen(), (std::vector<int>{0, 64}));
    EXPECT_EQ(Stat(t, "get buffer percent"), "0");
    // Stream time counts everything captured, file time only what reached the bank.
    EXPECT_EQ(Stat(t, "get stream time"), std::to_string(65 * 12000 * 1000LL / 44100));
    EXPECT_EQ(Stat(t, "get file time"), std::to_string(2 * 12000 * 1000LL / 44100));
}

TEST(EncoderThread, BufferLevelCountsWholeBlocks) {
    TGateBank bank;
    TEncoderThread t(true, &bank, 64, 48000);
    t.Resume();
    bank.Hold();
    WriteTagged(t, 0, 100);
    bank.WaitEntered(1);
    for (int16_t i = 1; i <= 10; ++i)
        WriteTagged(t, i, 100);
    // Each 100-byte block still takes a whole 48000-byte slot, so the 10 waiting give 480000.
    EXPECT_EQ(Stat(t, "get buffer level"), "480000");
    // Opens the gate so the held Process can return before the thread and bank go out of scope.
    bank.Release();
}

TEST(EncoderThread, TimesFollowTheBanksFormat) {
    TGateBank bank;
    TEncoderThread t(true, &bank, 64, 48000);
    t.Resume();
    std::vector<int16_t> data(24000, 0);
    for (int i = 0; i < 3; ++i)
        t.WriteBlock(data.data(), 48000);
    t.WriteBlock(data.data(), 32400);  // 176400 bytes in all: one second at 44100 Hz stereo
    WaitDrained(t);
    EXPECT_EQ(Stat(t, "get stream time"), "1000");
    t.WriteBlock(data.data(), 4);
    WaitDrained(t);
    bank.format = {44100, 16, 1};
    // 176404 bytes in all. Read as mono, 2 bytes a frame, that is 88202 frames, or 2000.04 ms,
    // reported as 2000. The time is worked out from the byte count at each query.
    EXPECT_EQ(Stat(t, "get stream time"), "2000");
    bank.format = {0, 16, 0};  // no frames, no time, and no division by zero
    EXPECT_EQ(Stat(t, "get stream time"), "0");
}

TEST(EncoderThread, StatisticsWords) {
    TGateBank bank;
    TEncoderThread t(true, &bank, 64, 48000);
    // Commands with words missing at either end answer status 1. Matching ignores case, and the
    // sizes start at 0 before any data.
    Stat(t, "get stream", 1);
    Stat(t, "get disk size", 1);
    Stat(t, "time", 1);
    Stat(t, "get", 1);
    EXPECT_EQ(Stat(t, "GET STREAM SIZE"), "0");
    EXPECT_EQ(Stat(t, "get file size"), "0");
}

TEST(EncoderThread, SixtyFourBitCountersPrintInFull) {
    TGateBank bank;
    bank.bytesOut = 1 << 30;
    TEncoderThread t(true, &bank, 64, 48000);
    t.Resume();
    for (int16_t i = 0; i < 3; ++i)
        WriteTagged(t, i, 2);
    WaitDrained(t);
    // Three blocks at 2^30 bytes each make 3221225472, more than a signed 32-bit int holds.
    EXPECT_EQ(Stat(t, "get stream size"), "3221225472");
}

TEST(EncoderThread, BlocksInTheRingAreProcessedAfterTerminate) {
    TGateBank bank;
    TEncoderThread t(true, &bank, 64, 48000);
    t.Resume();
    bank.Hold();
    WriteTagged(t, 1);
    bank.WaitEntered(1);
    WriteTagged(t, 2);
    WriteTagged(t, 3);
    // Blocks 2 and 3 are already in the ring, so they still reach the bank after Terminate.
    t.Terminate();
    WriteTagged(t, 4);  // dropped, and not counted
    bank.Release();
    EXPECT_TRUE(t.WaitFor(2000));
    EXPECT_EQ(bank.Seen(), (std::vector<int>{1, 2, 3}));
    // Three blocks of 12000 frames: 36000000 / 44100 = 816 ms. The dropped block 4 is not counted.
    EXPECT_EQ(Stat(t, "get stream time"), std::to_string(3 * 12000 * 1000 / 44100));
}

TEST(EncoderThread, SwitchResetsOnlyTheFileCounters) {
    TGateBank bank;
    bank.bytesOut = 10;
    TEncoderThread t(true, &bank, 64, 48000);
    t.Resume();
    WriteTagged(t, 1);
    WaitDrained(t);
    EXPECT_TRUE(t.SwitchOutputFile("b.ogg"));
    EXPECT_EQ(Stat(t, "get file size"), "0");
    EXPECT_EQ(Stat(t, "get file time"), "0");
    EXPECT_EQ(Stat(t, "get stream size"), "10");
    bank.switchResult = false;
    // Block 2 goes to the new file, so its 10 bytes are the file size the failed switch must leave
    // alone.
    WriteTagged(t, 2);
    WaitDrained(t);
    EXPECT_FALSE(t.SwitchOutputFile("c.ogg"));
    EXPECT_EQ(Stat(t, "get file size"), "10");  // unchanged by a failed switch
    EXPECT_EQ(bank.switched, (std::vector<std::string>{"b.ogg", "c.ogg"}));
}

TEST(EncoderThread, AFailingBankIsReportedAndTheBlocksKeepFlowing) {
    TGateBank bank;
    // Only 4 slots for 10 blocks, each drained before the next. If the failed bank held blocks
    // back, the ring would overflow.
    bank.throwOn = 2;
    TEncoderThread t(true, &bank, 4, 48000);
    t.Resume();
    EXPECT_EQ(t.FailureText(), "");
    for (int16_t i = 1; i <= 10; ++i) {
        WriteTagged(t, i, 8);
        WaitDrained(t);
    }
    EXPECT_EQ(t.FailureText(), "Ogg Vorbis error");
    EXPECT_EQ(bank.Seen(), (std::vector<int>{1, 2}));  // nothing more reaches the failed bank
    EXPECT_EQ(Stat(t, "get buffer overflows"), "0");   // and the ring does not fill up
    t.Terminate();
    EXPECT_TRUE(t.WaitFor(2000));
}

TEST(EncoderThread, WriteBlockWhileTheBankIsBusyFromManyWriters) {
    TGateBank bank;
    TEncoderThread t(true, &bank, 64, 48000);
    t.Resume();
    // One thread polls statistics without a pause while this one writes, so counter reads overlap
    // the updates.
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        std::string r;
        while (!stop)
            t.StatisticsCommand("get stream time", r);
    });
    for (int16_t i = 0; i < 500; ++i)
        WriteTagged(t, i, 4000);
    WaitDrained(t);
    stop = true;
    reader.join();
    // 500 blocks of 1000 frames: 500000000 / 44100 = 11337 ms, with every block counted.
    EXPECT_EQ(Stat(t, "get stream time"), std::to_string(500LL * 1000 * 1000 / 44100));
}

}  // namespace

// 0.1 s of the bank's 44.1 kHz stereo.
constexpr int kTenthBytes = 4410 * 4;

TEST(EncoderThread, AGapBecomesSilenceOfItsLengthMarkedInTheLabelFile) {
    TempDir dir;
    TGateBank bank;
    TEncoderThread t(true, &bank, 64, 48000);
    t.SetLabelFile(dir.File("a.wav.labels.txt"));
    t.Resume();
    WriteTagged(t, 1, kTenthBytes);
    t.WriteGap(5 * kTenthBytes);  // 88200 bytes: a full piece and a part
    WriteTagged(t, 2, kTenthBytes);
    WaitDrained(t);
    // The 0.5 s of silence arrives as two blocks, 48000 and 40200 bytes, between 1 and 2.
    EXPECT_EQ(bank.Seen(), (std::vector<int>{1, 0, 0, 2}));
    EXPECT_EQ(Stat(t, "get dropouts count"), "1");
    EXPECT_EQ(Stat(t, "get dropouts time"), "500");
    EXPECT_EQ(Stat(t, "get dropouts silence"), "500");
    // The timeline keeps the gap: the recording is as long as the clock says.
    EXPECT_EQ(Stat(t, "get stream time"), "700");
    EXPECT_EQ(Stat(t, "get file time"), "700");
    // The label starts after block 1's 0.1 s and spans the 0.5 s of silence.
    EXPECT_EQ(ReadText(dir.File("a.wav.labels.txt")), "0.100000\t0.600000\tdropout\n");

    // The next file has labels of its own, counted from its own start.
    EXPECT_TRUE(t.SwitchOutputFile("b.wav", dir.File("b.wav.labels.txt")));
    t.WriteGap(2 * kTenthBytes);
    WaitDrained(t);
    EXPECT_EQ(ReadText(dir.File("b.wav.labels.txt")), "0.000000\t0.200000\tdropout\n");
    EXPECT_EQ(ReadText(dir.File("a.wav.labels.txt")), "0.100000\t0.600000\tdropout\n");
    // Dropout statistics run over the whole stream, across the switch: 500 + 200 = 700 ms.
    EXPECT_EQ(Stat(t, "get dropouts count"), "2");
    EXPECT_EQ(Stat(t, "get dropouts time"), "700");
}

TEST(EncoderThread, WithoutDropoutsThereIsNoLabelFile) {
    TempDir dir;
    TGateBank bank;
    TEncoderThread t(true, &bank, 64, 48000);
    t.SetLabelFile(dir.File("a.wav.labels.txt"));
    t.Resume();
    WriteTagged(t, 1, kTenthBytes);
    WaitDrained(t);
    EXPECT_EQ(Stat(t, "get dropouts count"), "0");
    EXPECT_EQ(Stat(t, "get dropouts time"), "0");
    // A label file is made only once a dropout needs one.
    EXPECT_FALSE(std::filesystem::exists(dir.File("a.wav.labels.txt")));
}

TEST(EncoderThread, ALabelNameThatIsNoRegularFileIsToldOnceAndTheRecordingGoesOn) {
    using std::filesystem::file_type;
    const auto fifo = [](const std::string& p) { ::mkfifo(p.c_str(), 0600); };
    struct TCase {
        const char* what;
        std::function<void(const std::string&)> plant;
        file_type type;
        bool reader;  // one that holds the FIFO open and never reads
    };
    const TCase cases[] = {
        {"a FIFO nobody opened", fifo, file_type::fifo, false},
        {"a FIFO nobody reads", fifo, file_type::fifo, true},
        {"a link", [](const std::string& p) { std::filesystem::create_symlink("elsewhere.txt", p); },
         file_type::symlink, false},
        {"a folder", [](const std::string& p) { std::filesystem::create_directory(p); }, file_type::directory,
         false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string labels = dir.File("a.wav.labels.txt");
        c.plant(labels);
        // O_NONBLOCK lets the read end open at once, with no writer present yet.
        const int reader = c.reader ? ::open(labels.c_str(), O_RDONLY | O_NONBLOCK) : -1;
        TGateBank bank;
        {
            // The inner scope ends the thread before the FIFO is read and the planted name is
            // checked.
            TEncoderThread t(true, &bank, 64, 48000);
            t.SetLabelFile(labels);
            t.Resume();
            WriteTagged(t, 1, kTenthBytes);
            // Two gaps make two dropouts to mark, while the failure text must still hold just the
            // one message.
            t.WriteGap(kTenthBytes);
            t.WriteGap(kTenthBytes);
            WriteTagged(t, 2, kTenthBytes);
            WaitDrained(t);
            // The label failure neither stops the audio nor counts as the recording's failure.
            EXPECT_EQ(bank.Seen(), (std::vector<int>{1, 0, 0, 2}));
            EXPECT_EQ(t.FailureText(), "");
            EXPECT_EQ(t.LabelFailureText(),
                      "The dropouts could not be marked in \"" + labels + "\": it is not a regular file.");
        }
        if (reader >= 0) {
            char byte;
            // With the writer gone, read gives 0 or -1 but never a byte, so nothing was written
            // into the FIFO.
            EXPECT_LE(::read(reader, &byte, 1), 0);
            ::close(reader);
        }
        // The planted name keeps its kind, and the link was not followed, because its target never
        // came to exist.
        EXPECT_EQ(std::filesystem::symlink_status(labels).type(), c.type);
        EXPECT_FALSE(std::filesystem::exists(dir.File("elsewhere.txt")));
    }
}

TEST(EncoderThread, AnEarlierRecordingsLabelsGoWhenTheNewFileHasAudioWithoutDropouts) {
    TempDir dir;
    const std::string labels = dir.File("a.wav.labels.txt");
    for (const bool audio : {false, true}) {
        SCOPED_TRACE(audio ? "with audio" : "without audio");
        // Labels left at this name from an earlier recording.
        WriteText(labels, "1.000000\t2.000000\tdropout\n");
        TGateBank bank;
        {
            TEncoderThread t(true, &bank, 64, 48000);
            t.SetLabelFile(labels);
            t.Resume();
            if (audio)
                WriteTagged(t, 1, kTenthBytes);
            WaitDrained(t);
        }
        // Without audio the old file stays, and its labels with it.
        EXPECT_EQ(std::filesystem::exists(labels), !audio);
    }
    // Only a regular file is removed.
    ::mkfifo(labels.c_str(), 0600);
    TGateBank bank;
    {
        TEncoderThread t(true, &bank, 64, 48000);
        t.SetLabelFile(labels);
        t.Resume();
        WriteTagged(t, 1, kTenthBytes);
        WaitDrained(t);
        // With audio, no dropouts and the thread moved on to b.wav, a regular file here would be
        // gone by now, as the loop shows. The FIFO stays.
        EXPECT_TRUE(t.SwitchOutputFile("b.wav", dir.File("b.wav.labels.txt")));
        EXPECT_TRUE(std::filesystem::is_fifo(labels));
    }
}

TEST(EncoderThread, AnOverflowIsADropoutMarkedWhereTheNewestBlockBegins) {
    TempDir dir;
    TGateBank bank;
    TEncoderThread t(true, &bank, 64, 48000);
    t.SetLabelFile(dir.File("a.wav.labels.txt"));
    t.Resume();
    bank.Hold();
    WriteTagged(t, 0);
    bank.WaitEntered(1);
    for (int16_t i = 1; i <= 64; ++i)
        WriteTagged(t, i);  // the 64th clears 63 pending blocks
    bank.Release();
    WaitDrained(t);
    EXPECT_EQ(bank.Seen(), (std::vector<int>{0, 64}));
    EXPECT_EQ(Stat(t, "get buffer overflows"), "1");
    EXPECT_EQ(Stat(t, "get dropouts count"), "1");
    // The 63 discarded blocks are 756000 frames: 756000000 / 44100 = 17142 ms of dropout.
    EXPECT_EQ(Stat(t, "get dropouts time"), std::to_string(63LL * 12000 * 1000 / 44100));
    // Nothing was put in place of what the ring discarded.
    EXPECT_EQ(Stat(t, "get dropouts silence"), "0");
    // A zero-length label at 12000 / 44100 = 0.272109 s, the end of block 0 in the file, which is
    // where block 64 begins.
    EXPECT_EQ(ReadText(dir.File("a.wav.labels.txt")), "0.272109\t0.272109\tdropout\n");
}

namespace {

// A loss the device suspects is marked first and told once it is sure; what came in between
// waits, and the silence goes ahead of it.
TEST(EncoderThread, ALossToldAtItsMarkGoesAheadOfTheAudioThatCameSince) {
    TempDir dir;
    TGateBank bank;
    TEncoderThread t(true, &bank, 64, 48000);
    t.SetLabelFile(dir.File("a.wav.labels.txt"));
    t.Resume();
    WriteTagged(t, 1, kTenthBytes);
    // MarkGap(0) sets the mark at the current end. Blocks written after it wait, which is why the
    // thread is not drained.
    t.MarkGap(0);
    WriteTagged(t, 2, kTenthBytes);
    WriteTagged(t, 3, kTenthBytes);
    EXPECT_FALSE(t.IsDrained());
    // 0.5 s lost, lying 0.2 s back from the end. Blocks 2 and 3 came after the mark, so that is
    // exactly the mark, and two silence blocks go between 1 and 2.
    t.WriteGapAtMark(5 * kTenthBytes, 2 * kTenthBytes);
    WaitDrained(t);
    EXPECT_EQ(bank.Seen(), (std::vector<int>{1, 0, 0, 2, 3}));
    // 0.1 + 0.5 + 0.1 + 0.1 = 0.8 s.
    EXPECT_EQ(Stat(t, "get stream time"), "800");
    EXPECT_EQ(Stat(t, "get dropouts count"), "1");
    EXPECT_EQ(Stat(t, "get dropouts silence"), "500");

    // Nothing lost after all: the audio goes on as it came.
    t.MarkGap(0);
    WriteTagged(t, 4, kTenthBytes);
    t.WriteGapAtMark(0, 0);
    // Nothing came after the mark: the silence simply follows.
    t.MarkGap(0);
    // 0.2 s is 35280 bytes, which fits in a single silence block.
    t.WriteGapAtMark(2 * kTenthBytes, 0);
    WriteTagged(t, 5, kTenthBytes);
    WaitDrained(t);
    EXPECT_EQ(bank.Seen(), (std::vector<int>{1, 0, 0, 2, 3, 4, 0, 5}));
    // The second label starts at 0.9 s, after 1, the 0.5 s gap, 2, 3 and 4. The loss of length
    // zero leaves no label.
    EXPECT_EQ(ReadText(dir.File("a.wav.labels.txt")),
              "0.100000\t0.600000\tdropout\n0.900000\t1.100000\tdropout\n");
    // 0.8 + 0.1 (block 4) + 0.2 (silence) + 0.1 (block 5) = 1.2 s.
    EXPECT_EQ(Stat(t, "get file time"), "1200");
}

TEST(EncoderThread, AMarkNoVerdictCameForHoldsNothingBackAtTheEnd) {
    TGateBank bank;
    TEncoderThread t(true, &bank, 64, 48000);
    t.Resume();
    // This mark never gets a verdict. At Terminate, block 1 still goes on, with no silence ahead
    // of it.
    t.MarkGap(0);
    WriteTagged(t, 1, kTenthBytes);
    t.Terminate();
    ASSERT_TRUE(t.WaitFor(10000));
    EXPECT_EQ(bank.Seen(), (std::vector<int>{1}));
}

TEST(EncoderThread, AnOverflowBehindAMarkKeepsTheSilenceAheadOfTheNewestBlock) {
    TGateBank bank;
    TEncoderThread t(true, &bank, 64, 48000);
    t.Resume();
    bank.Hold();
    WriteTagged(t, 0);
    bank.WaitEntered(1);
    // The mark is set while block 0 is still held in Process.
    t.MarkGap(0);
    for (int16_t i = 1; i <= 64; ++i)
        WriteTagged(t, i);                 // the 64th clears the 63 waiting behind the mark
    t.WriteGapAtMark(kTenthBytes, 48000);  // lost before the newest block
    bank.Release();
    WaitDrained(t);
    // 48000 bytes back from the end is exactly the newest block, so one silence block comes just
    // before 64. The two dropouts are the overflow and the told loss.
    EXPECT_EQ(bank.Seen(), (std::vector<int>{0, 0, 64}));
    EXPECT_EQ(Stat(t, "get dropouts count"), "2");
}

// The loss lies where the device says, counted back from the end: inside a block, or further back
// than the mark, where it goes no further than the mark.
TEST(EncoderThread, ALossToldBehindTheEndSplitsTheBlockItFallsIn) {
    TempDir dir;
    TGateBank bank;
    TEncoderThread t(true, &bank, 64, 48000);
    t.SetLabelFile(dir.File("a.wav.labels.txt"));
    t.Resume();
    WriteTagged(t, 1, kTenthBytes);
    t.MarkGap(0);
    WriteTagged(t, 2, kTenthBytes);
    WriteTagged(t, 3, 2 * kTenthBytes);
    t.MarkGap(3 * kTenthBytes);  // the place is no later than 0.3 s before the end: nothing goes yet
    t.MarkGap(kTenthBytes);      // no later than 0.1 s before the end: block 2 may go
    t.WriteGapAtMark(kTenthBytes, kTenthBytes);  // 0.1 s lost 0.1 s before the end, inside block 3
    WriteTagged(t, 4, kTenthBytes);
    t.MarkGap(0);
    WriteTagged(t, 5, kTenthBytes);
    t.WriteGapAtMark(kTenthBytes, 5 * kTenthBytes);  // further back than the mark
    WaitDrained(t);
    // Block 3 is cut 0.1 s before its end and reaches the bank in two parts with silence between
    // them.
    EXPECT_EQ(bank.Seen(), (std::vector<int>{1, 2, 3, 0, 3, 4, 0, 5}));
    // First label: blocks 1, 2 and the first 0.1 s of 3 make 0.3 s. Second: the mark after block 4
    // lies at 0.6 s, and 0.5 s back from the end would be before it, so the loss is placed at the
    // mark.
    EXPECT_EQ(ReadText(dir.File("a.wav.labels.txt")),
              "0.300000\t0.400000\tdropout\n0.600000\t0.700000\tdropout\n");
}

}  // namespace
