// The single entry point of the recording engine: command text in, status and result out.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "server/command_receptor.h"

class TCommandTokenizer;
class TConverters;
class TFilterSlots;

// Command checks this state: record and output file run only in rsIdle, pause only in rsRecording,
// resume only in rsPaused, and stop in any state but rsStopping.
enum TRecordState : uint8_t { rsIdle = 0, rsPaused = 1, rsRecording = 2, rsStopping = 3 };

class TRecordServer : public TCommandReceptor {
  public:
    // Lets the user interface handle its messages while a stop waits for the encoder thread.
    using TProcessMessages = std::function<void()>;

    TRecordServer();
    ~TRecordServer() override;
    TRecordServer(const TRecordServer&) = delete;
    TRecordServer& operator=(const TRecordServer&) = delete;

    int Command(const std::string& text, std::string& result) override;

    void SetProcessMessages(TProcessMessages callback) { processMessages = std::move(callback); }
    TRecordState State() const { return state; }
    TConverters& Converters() { return *converters; }
    TFilterSlots& FilterSlots() { return *filterSlots; }
    const std::string& OutputFileName() const { return outputFileName; }

    // The number of filter slots the constructor creates.
    static constexpr int slotCount = 256;
    static constexpr int blockCount = 64;
    // With 64 blocks of 48000 bytes, the ring spans 3,072,000 bytes. The static_assert below keeps
    // each wave-in buffer within one block.
    static constexpr int blockBytes = 48000;
    static constexpr int bufferCount = 4;
    static constexpr int bufferBytes = 48000;
    static_assert(bufferBytes <= blockBytes, "a wave-in buffer is copied whole into one ring block");

  private:
    int CommandOutput(TCommandTokenizer& tokens);
    int CommandGet(TCommandTokenizer& tokens, std::string& result);
    bool StartSequence();
    void StopSequence();

    void HandOverFormat();

    // Declared before filterSlots, so default destruction would also release filterSlots first, as
    // the destructor does explicitly.
    std::unique_ptr<TConverters> converters;
    std::unique_ptr<TFilterSlots> filterSlots;
    TRecordState state = rsIdle;
    std::string outputFileName;
    TProcessMessages processMessages;
};
