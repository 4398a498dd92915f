// The single entry point of the recording engine: command text in, status and result out.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "capture/wave_in.h"
#include "core/command_receptor.h"
#include "encoders/tag_set.h"
#include "engine/disk_forecast.h"
#include "os/free_space.h"

class TCommandTokenizer;
class TConverter;
class TConverters;
class TFileFinisher;
class TFilterSlots;
class TRecorder;
class TEncoderThread;

enum TRecordState : uint8_t { rsIdle = 0, rsPaused = 1, rsRecording = 2, rsStopping = 3 };

// The output's file system as the recording sees it.
struct TDiskOutlook {
    int64_t freeBytes = -1;  // -1 when not known (a stream)
    int64_t reserveBytes = TDiskForecast::kLeastReserve;
    int64_t timeLeftMs = -1;  // beyond the reserve; -1 while no rate is known
    int64_t spaceMs = -1;     // all the free space holds; -1 while no rate is known
    int64_t largestFile = 0;  // the file system's own limit; 0 for none
};

class TRecordServer : public TCommandReceptor {
  public:
    // Lets the user interface handle its messages while a stop waits for the encoder thread.
    using TProcessMessages = std::function<void()>;

    // Records from the machine's default input unless another device factory is given.
    TRecordServer();
    explicit TRecordServer(TWaveInFactory waveInFactory);
    // Offers the given converters instead of the program's own (tests).
    TRecordServer(TWaveInFactory waveInFactory, std::vector<std::unique_ptr<TConverter>> converterList);
    ~TRecordServer() override;
    TRecordServer(const TRecordServer&) = delete;
    TRecordServer& operator=(const TRecordServer&) = delete;

    int Command(const std::string& text, std::string& result) override;

    void SetProcessMessages(TProcessMessages callback) { processMessages = std::move(callback); }
    TRecordState State() const { return state; }
    const std::string& OutputFileName() const { return outputFileName; }
    TConverters& Converters() { return *converters; }
    TFilterSlots& FilterSlots() { return *filterSlots; }
    // True when no recording runs, or every captured block has been through the filters.
    bool IsPipelineDrained();
    // The device of the running recording, or nullptr.
    TWaveInDevice* Device();
    // Why the running recording's dropouts could not be marked; empty when they could.
    std::string LabelFailureText();
    // The output's file system asked afresh, not as the statistics cache it for a second: a fast
    // input fills a drive within that second.
    TDiskOutlook DiskOutlook();
    // The limit set with "output limit"; 0 for none.
    int64_t OutputLimit() const { return fileLimit; }
    // The tags set with "tags set"; the next recording's files carry them.
    const TTagSet& Tags() const { return tags; }

    static constexpr int slotCount = 256;
    static constexpr int blockCount = 64;
    static constexpr int blockBytes = 48000;
    static constexpr int bufferCount = 4;
    static constexpr int bufferBytes = 48000;
    static_assert(bufferBytes <= blockBytes, "a wave-in buffer is copied whole into one ring block");

  private:
    int CommandOutput(TCommandTokenizer& tokens);
    int CommandGet(TCommandTokenizer& tokens, std::string& result);
    int CommandTags(TCommandTokenizer& tokens, std::string& result);
    bool StartSequence();
    void StopSequence();
    void TearDownEncoderSide();
    // Waits, letting the user interface work, until every file the recording finished with is
    // complete, and notes the first failure among them.
    void WaitForFinishedFiles();
    void HandOverFormat();
    void NoteError(const std::string& text);
    void NoteRefusal(const std::string& text);
    // Told by "get error" unless something else is, without failing the recording.
    void NoteNotice(const std::string& text);
    // Notes a failure of the converter or of the device, if there is one.
    void CollectFailures();
    static void BlockHandler(void* context, const uint8_t* data, int byteCount);
    static void GapHandler(void* context, TWaveInDevice::TGapKind kind, int64_t byteCount,
                           int64_t sinceBytes);
    // "statistics get disk ..." and "statistics get file limit": answered here, since they
    // concern the output's file system; false when text is for the encoder thread.
    bool StatisticsOfDisk(const std::string& text, std::string& result, int& status);
    // The output's file system, asked at most once a second.
    const TFileSystemSpace& OutputSpace();
    // Where the gaps of a file of that name are marked, empty when the converter writes none.
    std::string LabelFileFor(const std::string& name);

    std::unique_ptr<TConverters> converters;
    std::unique_ptr<TFilterSlots> filterSlots;
    std::unique_ptr<TRecorder> recorder;
    std::unique_ptr<TEncoderThread> encoderThread;
    // Completes the files a recording is done with, off the caller's thread; exists with the
    // encoder thread, and through the stop until every file is complete.
    std::unique_ptr<TFileFinisher> finisher;
    TRecordState state = rsIdle;
    std::string outputFileName;
    TWaveInFactory waveInFactory;
    TProcessMessages processMessages;
    // The first failure of the current or last recording, or why the last cut was refused.
    std::string lastError;
    bool lastErrorIsRefusal = false;
    // A limit on each file's size below the file system's own ("output limit"); 0 for none.
    int64_t fileLimit = 0;
    TTagSet tags;
    TDiskForecast diskForecast;
    TFileSystemSpace outputSpace;
    std::chrono::steady_clock::time_point outputSpaceAt{};
};
