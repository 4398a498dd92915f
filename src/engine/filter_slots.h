// The filter chain: a fixed array of slots between the encoder thread and the active converter.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/command_receptor.h"
#include "filters/filter.h"
#include "filters/filter_bank.h"
#include "filters/filter_factory.h"

class TPerm;
class TMemoryPerm;
class TCommandTokenizer;

class TFilterSlots : public TFilterBank, public TCommandReceptor {
  public:
    explicit TFilterSlots(int count);
    ~TFilterSlots() override;

    bool Open(TConverter* converter, const std::string& fileName) override;
    bool Close() override;
    int Flush() override;
    int Process(const int16_t* samples, int byteCount) override;
    bool SwitchFile(const std::string& fileName) override;
    bool SwitchFileDeferred(const std::string& fileName, std::unique_ptr<TFileFinish>& finish) override;
    // Never throws: a failure of the flush comes out of the job's Run, after the file is complete.
    std::unique_ptr<TFileFinish> CloseDeferred() override;
    void setInputFormat(const TSampleFormat& format) override;
    TSampleFormat* getInputFormat() override { return &format; }
    int Command(const std::string& text, std::string& result) override;

    void setSlot(int index, std::unique_ptr<TFilter> filter);
    void ClearSlot(int index);
    void ClearAllSlots();
    void MoveSlot(int from, int to);
    void SwapSlots(int a, int b);
    int OccupiedCount() const;
    int Count() const { return count; }
    TFilter* Slot(int index) const { return slots[static_cast<size_t>(index)].get(); }
    // True between a successful Open and Close, while the encoder thread may use the filters.
    bool IsOpen() const { return converter != nullptr; }
    // The converter the open chain feeds, or nullptr.
    TConverter* OpenConverter() const { return converter; }

    static constexpr int chunkSize = 16384;

    // The eight settings operations, on a store at the level where "Filter Settings" begins.
    bool SaveSettingsOf(TPerm& perm, int slot);
    bool LoadSettingsOf(TPerm& perm, int slot);
    bool SavePresetOf(TPerm& perm, int slot);
    bool LoadPresetInto(TPerm& perm, int slot);
    bool SaveSettingsAll(TPerm& perm);
    bool LoadSettingsAll(TPerm& perm);
    bool SavePresetAll(TPerm& perm);
    bool LoadPresetAll(TPerm& perm);

  private:
    int PushThrough(const int16_t* data, int byteCount, int first, bool final);
    int DrainInto(int slot);
    int CommandLoadSave(bool load, TCommandTokenizer& tokens, std::string& result);
    // Reads a slot number: csOk, or the status for a missing, malformed or out-of-range one.
    int NextSlot(TCommandTokenizer& tokens, int& slot, int missingStatus) const;
    bool SaveSettingsStepsOf(TPerm& perm, int slot);
    bool LoadSettingsStepsOf(TPerm& perm, int slot);
    bool SavePresetStepsOf(TPerm& perm, int slot);
    bool LoadPresetStepsInto(TPerm& perm, int slot);
    bool EachOccupiedSlot(TPerm& perm, bool (TFilterSlots::*steps)(TPerm&, int));

    std::unique_ptr<TFilters> factory;
    TConverter* converter = nullptr;
    int count;
    std::vector<std::unique_ptr<TFilter>> slots;
    TSampleFormat format;
    std::vector<std::unique_ptr<int16_t[]>> transferBuffers;
    // The converter's settings when the recording started, for every later file of it.
    std::unique_ptr<TMemoryPerm> recordingSettings;
};
