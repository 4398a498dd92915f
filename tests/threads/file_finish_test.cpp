// Files a recording is done with are completed off the caller's thread: a cut answers while the
// old file is still being completed, the audio goes on into the new one, and stop answers only
// once every file is complete.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ape_signals.h"
#include "capture/simulated_input.h"
#include "core/engine_error.h"
#include "encoders/mac_converter.h"
#include "engine/record_server.h"
#include "test_support.h"

namespace {

// Counted in frames here, but WaitForSamples counts int16 values, so waiting for kFrames samples
// means 44100 stereo frames, which is exactly where the input is held.
constexpr int kFrames = 88200;  // 2 s of 44.1 kHz stereo

// A converter whose files are completed by jobs that wait until the test lets them go.
class TSlowFinishConverter : public TConverter {
  public:
    // Each Open appends a new TFile, so a file's index is the order in which it was opened; the
    // name and the second argument are ignored.
    bool Open(const std::string&, int) override {
        std::lock_guard<std::mutex> guard(lock);
        files.emplace_back();
        open = true;
        return true;
    }
    // Writes always go to the newest file, even while an older one is still waiting in a
    // TGatedFinish job; byteCount / 2 turns bytes into int16 values.
    int Write(const int16_t* samples, int byteCount) override {
        std::lock_guard<std::mutex> guard(lock);
        files.back().samples.insert(files.back().samples.end(), samples, samples + byteCount / 2);
        return byteCount;
    }
    int Flush() override { return 0; }
    // Runs the gated job on the calling thread, so Close blocks until Release or the 60 s limit;
    // with no open file it returns at once.
    void Close() override {
        if (std::unique_ptr<TFileFinish> finish = CloseDeferred())
            finish->Run();
    }
    // The blocking form: the old file is completed before the new one opens, unlike
    // SwitchFileDeferred, which hands the job out and opens the new file immediately.
    bool SwitchFile(const std::string& fileName) override {
        Close();
        return Open(fileName, 0);
    }
    bool SwitchFileDeferred(const std::string& fileName, std::unique_ptr<TFileFinish>& finish) override {
        finish = CloseDeferred();
        return Open(fileName, 0);
    }
    // Returns null when nothing is open, so a second close makes no second job; the job takes the
    // newest index, e.g. 1 after files a and b were opened.
    std::unique_ptr<TFileFinish> CloseDeferred() override {
        std::lock_guard<std::mutex> guard(lock);
        if (!open)
            return nullptr;
        open = false;
        return std::make_unique<TGatedFinish>(*this, files.size() - 1);
    }
    void setInputFormat(const TSampleFormat& value) override { format = value; }
    TSampleFormat* getInputFormat() override { return &format; }
    bool IsAvailable() override { return true; }
    std::string GetDescription() override { return "Slow finish"; }
    std::string GetExtension() override { return ""; }
    std::string GetId() override { return "SLOW"; }
    std::string GetCopyright() override { return "Version 1.0"; }
    bool IsStreamable() override { return true; }
    bool SaveSettings(TPerm&) override { return true; }
    bool LoadSettings(TPerm&) override { return true; }

    // Lets every job waiting now or later complete its file.
    void Release() {
        {
            std::lock_guard<std::mutex> guard(lock);
            released = true;
        }
        // Notified after the lock is dropped; released stays true, so a job that starts waiting
        // later finds its predicate already met and returns without blocking.
        changed.notify_all();
    }
    // The job for this index throws after marking its file complete; SIZE_MAX means no file fails.
    void FailFile(size_t index) {
        std::lock_guard<std::mutex> guard(lock);
        failing = index;
    }
    size_t FileCount() {
        std::lock_guard<std::mutex> guard(lock);
        return files.size();
    }
    bool Complete(size_t index) {
        std::lock_guard<std::mutex> guard(lock);
        // An index not yet opened reads as not complete instead of going out of range.
        return index < files.size() && files[index].complete;
    }
    // A job that gave up waiting: the caller it should not have held up never let it go.
    bool GaveUp() {
        std::lock_guard<std::mutex> guard(lock);
        return gaveUp;
    }
    std::vector<int16_t> Samples(size_t index) {
        std::lock_guard<std::mutex> guard(lock);
        // Returns a copy taken under the lock, so the test compares samples without racing Write.
        return index < files.size() ? files[index].samples : std::vector<int16_t>();
    }
    size_t SampleCount(size_t index) {
        std::lock_guard<std::mutex> guard(lock);
        return index < files.size() ? files[index].samples.size() : 0;
    }

  private:
    // Holds a reference to its converter, which must outlive it; the fixture's destructor releases
    // any job still waiting.
    class TGatedFinish : public TFileFinish {
      public:
        TGatedFinish(TSlowFinishConverter& owner, size_t index) : owner(owner), index(index) {}
        void Run() override {
            // wait_for gives the lock up while waiting, which lets Write and the test's queries go
            // on during the wait; holding it would stall the new file too.
            std::unique_lock<std::mutex> guard(owner.lock);
            // Long enough for any machine; only a deadlock ever gets here.
            if (!owner.changed.wait_for(guard, std::chrono::seconds(60), [this] { return owner.released; }))
                owner.gaveUp = true;
            // Marked complete even after a timeout, and before the throw, so a failing file still
            // counts as complete.
            owner.files[index].complete = true;
            if (owner.failing == index)
                throw EEngineError("Could not complete the file.");
        }

      private:
        TSlowFinishConverter& owner;
        size_t index;
    };
    struct TFile {
        std::vector<int16_t> samples;
        bool complete = false;
    };

    TSampleFormat format{44100, 16, 2};
    std::mutex lock;
    std::condition_variable changed;
    std::vector<TFile> files;
    bool open = false;
    bool released = false;
    bool gaveUp = false;
    size_t failing = SIZE_MAX;
};

// A status other than expectedStatus (default 0) is a non-fatal failure labelled with the command;
// the answer text is returned either way.
std::string Send(TRecordServer& server, const std::string& text, int expectedStatus = 0) {
    std::string result;
    EXPECT_EQ(server.Command(text, result), expectedStatus) << text;
    return result;
}

class FileFinish : public ::testing::Test {
  protected:
    // The server owns the converter; the fixture keeps a raw pointer to query it. "encoder
    // activate SLOW" selects it by the id GetId returns.
    FileFinish() {
        WriteApeWave(wav, 44100, 16, 2, pcm);
        auto owned = std::make_unique<TSlowFinishConverter>();
        converter = owned.get();
        std::vector<std::unique_ptr<TConverter>> list;
        list.push_back(std::move(owned));
        server = std::make_unique<TRecordServer>(
            [this] {
                TSimulatedSource source;
                TSimulatedSource::Parse("file:" + wav, source);
                auto input = std::make_unique<TSimulatedInput>(source, true);
                input->HoldAt(kFrames / 2);  // the cut comes half way
                return std::unique_ptr<TWaveInDevice>(std::move(input));
            },
            std::move(list));
        Send(*server, "encoder activate SLOW");
        Send(*server, "output file a");
    }
    // Runs before the members are destroyed, so jobs still waiting after a failed check complete
    // now rather than after 60 s.
    ~FileFinish() override { converter->Release(); }

    // Reaches HoldAt through the device the factory built.
    TSimulatedInput& Input() { return *dynamic_cast<TSimulatedInput*>(server->Device()); }
    // Until the converter has been given samples in all, across its files.
    void WaitForSamples(size_t count) {
        // Polls every millisecond with no limit; it also waits for the pipeline to drain, so no
        // samples are still in flight when it returns.
        for (;;) {
            size_t given = 0;
            for (size_t i = 0; i < converter->FileCount(); ++i)
                given += converter->SampleCount(i);
            if (given >= count && server->IsPipelineDrained())
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    std::vector<int16_t> Source() const {
        // Reads the pcm bytes as native-order int16 values, pcm.size() / 2 of them, to compare
        // with what the converter was given.
        std::vector<int16_t> samples(pcm.size() / 2);
        std::memcpy(samples.data(), pcm.data(), pcm.size());
        return samples;
    }

    TempDir dir;
    const std::string wav = dir.File("in.wav");
    const std::vector<uint8_t> pcm = MakeApeSignal(ApeSignal::kMusic, kFrames, 2, 16);
    TSlowFinishConverter* converter = nullptr;
    std::unique_ptr<TRecordServer> server;
};

TEST_F(FileFinish, ACutAnswersWhileTheOldFileCompletesAndStopWaitsForIt) {
    Send(*server, "record");
    // 88200 samples are the first 44100 stereo frames, all the input gives before its hold.
    WaitForSamples(kFrames);  // half the frames, two channels
    Send(*server, "output file b");
    // The cut has answered while the old file's job is still waiting, so it did not complete the
    // file on the caller's thread.
    EXPECT_FALSE(converter->Complete(0));
    // The audio goes on into the new file while the old one is still being completed.
    Input().HoldAt(UINT64_MAX);
    WaitForSamples(2 * kFrames);
    EXPECT_FALSE(converter->Complete(0));
    ASSERT_EQ(converter->FileCount(), 2u);
    std::vector<int16_t> both = converter->Samples(0);
    const std::vector<int16_t> second = converter->Samples(1);
    // The first file holds exactly the 88200 samples that came before the cut.
    EXPECT_EQ(both.size(), static_cast<size_t>(kFrames));
    both.insert(both.end(), second.begin(), second.end());
    EXPECT_TRUE(both == Source()) << "a sample was lost or repeated at the cut";

    // Stop lets the window work while it waits; the files complete only once it has.
    bool completeBeforeStopWaited = true;
    // Runs while stop waits: it records whether either file was complete before anything was
    // released, then releases the jobs.
    server->SetProcessMessages([&] {
        completeBeforeStopWaited = converter->Complete(0) || converter->Complete(1);
        converter->Release();
    });
    Send(*server, "stop");
    EXPECT_FALSE(completeBeforeStopWaited);
    EXPECT_TRUE(converter->Complete(0));
    EXPECT_TRUE(converter->Complete(1));
    // False means the release came from the callback, not from the 60 s limit.
    EXPECT_FALSE(converter->GaveUp());
    EXPECT_EQ(Send(*server, "get error"), "");
}

TEST_F(FileFinish, AFailureCompletingTheOldFileIsTheRecordingsFailure) {
    converter->FailFile(0);
    Send(*server, "record");
    WaitForSamples(kFrames);
    Send(*server, "output file b");
    // The failure is not reported until the job has run, and it is still waiting.
    EXPECT_EQ(Send(*server, "get failed"), "0");  // the old file is still waiting to complete
    converter->Release();
    // Polls until the released job's exception is reported as the recording's failure.
    while (Send(*server, "get failed") != "1")
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(Send(*server, "get error"), "Could not complete the file.");
    Send(*server, "stop");
    // The error is still reported after stop.
    EXPECT_EQ(Send(*server, "get error"), "Could not complete the file.");
    EXPECT_FALSE(converter->GaveUp());
}

// The library completes a file on another thread while the converter writes the next one.
TEST(MACFileFinish, TheOldFileCompletesOnAnotherThreadWhileTheNextIsWritten) {
    TempDir dir;
    TMACConverter c(QUILLWAVE_MACDLL_PATH);
    ASSERT_TRUE(c.IsAvailable());
    const std::vector<uint8_t> pcm = MakeApeSignal(ApeSignal::kMusic, 100000, 2, 16);
    const auto* samples = reinterpret_cast<const int16_t*>(pcm.data());
    // Half the pcm bytes; Write takes a byte count.
    const int half = static_cast<int>(pcm.size() / 2);
    ASSERT_TRUE(c.Open(dir.File("1.ape"), 16384));
    ASSERT_EQ(c.Write(samples, half), half);
    std::unique_ptr<TFileFinish> finish;
    ASSERT_TRUE(c.SwitchFileDeferred(dir.File("2.ape"), finish));
    ASSERT_NE(finish, nullptr);
    // Completes file 1 on its own thread while the main thread writes file 2 in pieces of 16384
    // bytes.
    std::thread finisher([&finish] { finish->Run(); });
    for (int at = 0; at < half; at += 16384) {
        const int n = std::min(16384, half - at);
        // (half + at) / 2 turns a byte offset into an int16 index past the first half.
        EXPECT_EQ(c.Write(samples + (half + at) / 2, n), n);
    }
    finisher.join();
    c.Close();
    std::string errors;
    const std::string first = DecodeApe(dir.File("1.ape"), 16, errors);
    const std::string second = DecodeApe(dir.File("2.ape"), 16, errors);
    EXPECT_EQ(errors, "");
    // The first file decodes to exactly the bytes written before the switch.
    EXPECT_EQ(first.size(), static_cast<size_t>(half));
    EXPECT_TRUE(first + second == AsText(pcm));
}

}  // namespace
