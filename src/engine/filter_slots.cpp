/*
 * A fixed number of slots, each empty or owning a filter, carry audio through the enabled filters
 * in slot order into a converter that writes the file. Open gives each occupied slot a transfer
 * buffer, saves the converter's settings, then opens the converter and the filters. Process and
 * Flush go through PushThrough, which feeds the first slot taking part and passes on whatever each
 * filter produces. CloseDeferred closes everything and returns the converter's completion job, and
 * SwitchFileDeferred starts the next file with the settings saved at Open. Command parses text
 * commands that change the chain or load and save filter settings and presets under a "Filter
 * Settings" section.
 */
#include "engine/filter_slots.h"

#include <algorithm>
#include <exception>
#include <new>
#include <utility>

#include "core/command_tokenizer.h"
#include "core/engine_error.h"
#include "core/text_util.h"
#include "encoders/converter.h"
#include "settings/memory_perm.h"
#include "settings/perm.h"
#include "settings/settings_file.h"

namespace {

const char kFilterSettings[] = "Filter Settings";

std::string SlotSection(int i) {
    return "Slot " + std::to_string(i);
}

}  // namespace

// A negative slotCount gives zero slots.
TFilterSlots::TFilterSlots(int slotCount)
    : factory(std::make_unique<TFilters>()),
      count(std::max(slotCount, 0)),
      slots(static_cast<size_t>(count)) {}

TFilterSlots::~TFilterSlots() = default;

// index is not checked here; Command checks it first. A null filter just empties the slot. Each
// filter must hand on the chain's format unchanged, because every slot feeds the next one in that
// format. Otherwise an engine error is thrown, and the filter stays in the slot.
void TFilterSlots::setSlot(int index, std::unique_ptr<TFilter> filter) {
    slots[static_cast<size_t>(index)] = std::move(filter);
    TFilter* f = Slot(index);
    if (f == nullptr)
        return;
    f->setInputFormat(format);
    if (!(*f->getOutputFormat() == format))
        throw EEngineError("Logic error in setSlot");
}

void TFilterSlots::ClearSlot(int index) {
    slots[static_cast<size_t>(index)].reset();
}

void TFilterSlots::ClearAllSlots() {
    for (auto& slot : slots)
        slot.reset();
}

// Whatever sat at to is destroyed, and from is left empty by the move.
void TFilterSlots::MoveSlot(int from, int to) {
    if (from == to)
        return;
    ClearSlot(to);
    slots[static_cast<size_t>(to)] = std::move(slots[static_cast<size_t>(from)]);
}

void TFilterSlots::SwapSlots(int a, int b) {
    std::swap(slots[static_cast<size_t>(a)], slots[static_cast<size_t>(b)]);
}

int TFilterSlots::OccupiedCount() const {
    return static_cast<int>(
        std::count_if(slots.begin(), slots.end(), [](const auto& s) { return s != nullptr; }));
}

// The format is stored before any filter is checked, so a throw leaves the new format stored and
// the later slots still on the old one.
void TFilterSlots::setInputFormat(const TSampleFormat& value) {
    format = value;
    for (auto& slot : slots) {
        if (!slot)
            continue;
        slot->setInputFormat(format);
        if (!(*slot->getOutputFormat() == format))
            throw EEngineError("Logic error in setInputFormat");
    }
}

bool TFilterSlots::Open(TConverter* target, const std::string& fileName) {
    transferBuffers.clear();
    try {
        // chunkSize counts bytes of 16-bit samples, so each buffer holds chunkSize / 2 samples
        // (for example, 8192 bytes gives 4096 samples). An allocation failure fails Open before
        // the converter is touched.
        transferBuffers.resize(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) {
            if (slots[static_cast<size_t>(i)])
                transferBuffers[static_cast<size_t>(i)] = std::make_unique<int16_t[]>(chunkSize / 2);
        }
    } catch (const std::bad_alloc&) {
        transferBuffers.clear();
        return false;
    }
    if (target == nullptr) {
        transferBuffers.clear();
        return false;
    }
    // The settings are captured before the first file opens, so SwitchFileDeferred can write every
    // later file of this recording with them.
    recordingSettings = std::make_unique<TMemoryPerm>();
    target->SaveSettings(*recordingSettings);
    if (!target->Open(fileName, chunkSize)) {
        transferBuffers.clear();
        recordingSettings.reset();
        return false;
    }
    converter = target;
    // Filters open in slot order. When one fails, only the filters before it are closed, then the
    // converter, so nothing from this Open stays open.
    for (int i = 0; i < count; ++i) {
        TFilter* f = Slot(i);
        if (f == nullptr || f->Open(chunkSize))
            continue;
        for (int k = 0; k < i; ++k) {
            if (TFilter* opened = Slot(k))
                opened->Close();
        }
        converter->Close();
        converter = nullptr;
        transferBuffers.clear();
        recordingSettings.reset();
        return false;
    }
    return true;
}

namespace {

// The converter's completion of a file after an earlier failure of the close, which stays the
// first one reported.
class TFinishAfterFailure : public TFileFinish {
  public:
    // Wraps the converter's completion. first is always set here, so rest still runs, but its own
    // failure is dropped and first is rethrown once rest is gone.
    TFinishAfterFailure(std::unique_ptr<TFileFinish> rest, const std::exception_ptr& first)
        : rest(std::move(rest)) {
        failure = first;
    }
    void Run() override {
        try {
            if (rest)
                rest->Run();
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
        rest.reset();
        // exchange clears the stored failure, so a second Run does not rethrow it.
        if (failure)
            std::rethrow_exception(std::exchange(failure, nullptr));
    }

  private:
    std::unique_ptr<TFileFinish> rest;
    std::exception_ptr failure;
};

}  // namespace

// Always returns true. Failures arrive as exceptions from the completion job, which runs here
// before returning.
bool TFilterSlots::Close() {
    if (std::unique_ptr<TFileFinish> finish = CloseDeferred())
        finish->Run();
    return true;
}

std::unique_ptr<TFileFinish> TFilterSlots::CloseDeferred() {
    if (converter == nullptr)
        return nullptr;
    // A failed write while flushing must not leave the file open: everything is closed,
    // then the first failure goes on to the caller.
    std::exception_ptr failure;
    try {
        Flush();
    } catch (...) {
        failure = std::current_exception();
    }
    for (auto& slot : slots) {
        try {
            if (slot)
                slot->Close();
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    }
    // The converter pointer, buffers and saved settings are dropped before the converter's own
    // close is tried. Process and Flush therefore do nothing afterwards, even if that close
    // throws.
    TConverter* target = converter;
    converter = nullptr;
    transferBuffers.clear();
    recordingSettings.reset();
    std::unique_ptr<TFileFinish> rest;
    try {
        rest = target->CloseDeferred();
    } catch (...) {
        if (!failure)
            failure = std::current_exception();
    }
    // Without a failure, the converter's job, possibly null, is returned as it is. Otherwise it is
    // wrapped, so the first failure is raised when the job runs.
    if (!failure)
        return rest;
    return std::make_unique<TFinishAfterFailure>(std::move(rest), failure);
}

int TFilterSlots::Flush() {
    // final with no data flushes each slot taking part in order, draining its tail into the later
    // slots before the converter flushes last.
    return converter != nullptr ? PushThrough(nullptr, 0, 0, true) : 0;
}

int TFilterSlots::Process(const int16_t* samples, int byteCount) {
    return converter != nullptr ? PushThrough(samples, byteCount, 0, false) : 0;
}

namespace {

// Puts the settings loaded during a recording back once the next file of it is open.
class TSettingsRestore {
  public:
    TSettingsRestore(TConverter& converter, TPerm& settings) : converter(converter), settings(settings) {}
    // Puts back the settings that were current before the switch, on normal return and on a throw
    // alike.
    ~TSettingsRestore() {
        try {
            converter.LoadSettings(settings);
        } catch (...) {
            // Reading from memory does not fail; nothing may escape a destructor regardless.
        }
    }
    TSettingsRestore(const TSettingsRestore&) = delete;
    TSettingsRestore& operator=(const TSettingsRestore&) = delete;

  private:
    TConverter& converter;
    TPerm& settings;
};

}  // namespace

bool TFilterSlots::SwitchFile(const std::string& fileName) {
    std::unique_ptr<TFileFinish> finish;
    const bool ok = SwitchFileDeferred(fileName, finish);
    if (finish)
        finish->Run();
    return ok;
}

bool TFilterSlots::SwitchFileDeferred(const std::string& fileName, std::unique_ptr<TFileFinish>& finish) {
    finish.reset();
    if (converter == nullptr)
        return false;
    // Without saved settings, the converter switches with whatever settings it holds now.
    if (!recordingSettings)
        return converter->SwitchFileDeferred(fileName, finish);
    // The captured format cannot change while recording, so every file of the recording is
    // written as the first was; settings loaded meanwhile apply from the next recording.
    TMemoryPerm loaded;
    converter->SaveSettings(loaded);
    converter->LoadSettings(*recordingSettings);
    const TSettingsRestore restore(*converter, loaded);
    return converter->SwitchFileDeferred(fileName, finish);
}

// Reads everything filter i has produced, at most chunkSize bytes per read, and pushes each piece
// into the slots after i. Returns the bytes the converter reported for them. Slot i must be
// occupied and hold a transfer buffer, which PushThrough makes sure of before calling.
int TFilterSlots::DrainInto(int i) {
    TFilter* f = Slot(i);
    int16_t* transfer = transferBuffers[static_cast<size_t>(i)].get();
    int total = 0;
    while (f->Available() > 0) {
        const int m = f->Read(transfer, std::min(f->Available(), chunkSize));
        total += PushThrough(transfer, m, i + 1, false);
    }
    return total;
}

// i becomes the first slot at or after first that is occupied, enabled and given a buffer at Open;
// i == count stands for the converter. Data goes on in pieces of at most chunkSize bytes: 20000
// bytes with chunkSize 8192 go as 8192, 8192 and 3616. The result adds up what the converter
// wrote, through every level of the recursion.
int TFilterSlots::PushThrough(const int16_t* data, int byteCount, int first, bool final) {
    int i = first;
    // Only slots that got a transfer buffer at Open take part; others joined later.
    while (i < count &&
           !(slots[static_cast<size_t>(i)] && slots[static_cast<size_t>(i)]->IsEnabled() &&
             static_cast<size_t>(i) < transferBuffers.size() && transferBuffers[static_cast<size_t>(i)])) {
        ++i;
    }
    int total = 0;
    while (byteCount > 0) {
        const int n = std::min(byteCount, chunkSize);
        if (i == count) {
            total += converter->Write(data, n);
        } else {
            Slot(i)->Process(data, n);
            total += DrainInto(i);
        }
        // data points at 16-bit samples, so n bytes move it on by n / 2 elements.
        data += n / 2;
        byteCount -= n;
    }
    // On final, slot i is flushed and drained, then the flush goes on from i + 1. Each later
    // filter is therefore flushed only after it has received everything from upstream.
    if (final) {
        if (i == count) {
            total += converter->Flush();
        } else {
            Slot(i)->Flush();
            total += DrainInto(i);
            total += PushThrough(nullptr, 0, i + 1, true);
        }
    }
    return total;
}

// missingStatus is returned when no integer follows, so each caller picks csSyntax or csNoItem. An
// integer outside 0..count-1 gives csRange. slot changes only on csOk.
int TFilterSlots::NextSlot(TCommandTokenizer& tokens, int& slot, int missingStatus) const {
    int32_t value = 0;
    if (!tokens.NextInteger(value))
        return missingStatus;
    if (value < 0 || value >= count)
        return csRange;
    slot = value;
    return csOk;
}

int TFilterSlots::Command(const std::string& text, std::string& result) {
    result.clear();
    TCommandTokenizer tokens(text);
    const std::string word = NextLowerWord(tokens);
    int slot = 0;
    int status = csOk;
    // Filters in the chain must not be replaced while the encoder thread may be using them.
    const bool structural = word == "add" || word == "remove" || word == "move" || word == "swap";
    if (structural && IsOpen())
        return csWrongState;
    if (word == "add") {
        if ((status = NextSlot(tokens, slot, csSyntax)) != csOk)
            return status;
        const std::string id = tokens.NextWord();
        if (id.empty())
            return csSyntax;
        if (!factory->Exists(id))
            return csNoClass;
        setSlot(slot, factory->Create(id));
        return csOk;
    }
    if (word == "remove") {
        // Only peeked, so a slot number after remove is still there for NextSlot.
        if (LowerText(tokens.PeekWord()) == "all") {
            ClearAllSlots();
            return csOk;
        }
        if ((status = NextSlot(tokens, slot, csSyntax)) != csOk)
            return status;
        ClearSlot(slot);
        return csOk;
    }
    if (word == "move" || word == "swap") {
        int32_t a = 0;
        int32_t b = 0;
        const bool okA = tokens.NextInteger(a);
        const bool okB = tokens.NextInteger(b);
        if (!okA || !okB)
            return csSyntax;
        // Both indices are checked before anything moves, so a bad index changes nothing.
        if (a < 0 || a >= count || b < 0 || b >= count)
            return csRange;
        if (word == "move") {
            MoveSlot(a, b);
        } else {
            SwapSlots(a, b);
        }
        return csOk;
    }
    if (word == "configure" || word == "command") {
        if ((status = NextSlot(tokens, slot, csSyntax)) != csOk)
            return status;
        TFilter* f = Slot(slot);
        if (f == nullptr)
            return csEmptySlot;
        if (word == "configure") {
            f->Configure();
            return csOk;
        }
        return f->Command(tokens.RestOfLine(), result);
    }
    if (word == "classes")
        return factory->Command(tokens.RestOfLine(), result);
    // "get count" needs no slot. "get empty N" answers "1" or "0". "get N" gives the filter's id
    // in upper case, or empty text for an empty slot.
    if (word == "get") {
        const std::string item = LowerText(tokens.PeekWord());
        if (item == "count") {
            result = std::to_string(count);
            return csOk;
        }
        if (item == "empty") {
            tokens.NextWord();
            if ((status = NextSlot(tokens, slot, csNoItem)) != csOk)
                return status;
            result = Slot(slot) == nullptr ? "1" : "0";
            return csOk;
        }
        if ((status = NextSlot(tokens, slot, csNoItem)) != csOk)
            return status;
        result = Slot(slot) != nullptr ? UpperText(Slot(slot)->GetId()) : "";
        return csOk;
    }
    if (word == "load" || word == "save")
        return CommandLoadSave(word == "load", tokens, result);
    return csSyntax;
}

// The expected words are: kind (settings or preset), target (a slot number or all), medium (file
// or registry), location. The target is checked before the other words, so a bad slot gives
// csRange even when kind is misspelled. For example, "settings 2 registry X" on load runs
// LoadSettingsOf for slot 2.
int TFilterSlots::CommandLoadSave(bool load, TCommandTokenizer& tokens, std::string& result) {
    const std::string kind = NextLowerWord(tokens);
    const std::string target = tokens.NextWord();
    const std::string medium = NextLowerWord(tokens);
    const std::string location = tokens.NextWord();
    const bool all = LowerText(target) == "all";
    int32_t slot = -1;
    if (!all && (!ParseInt32(target, slot) || slot < 0 || slot >= count))
        return csRange;
    if ((kind != "settings" && kind != "preset") || (medium != "file" && medium != "registry"))
        return csSyntax;
    // An empty location is reported as a failed load or save, not as a syntax error.
    if (location.empty())
        return load ? csLoadFailed : csSaveFailed;
    const bool preset = kind == "preset";
    // Loading a preset creates filters: not while the chain is open.
    if (load && preset && IsOpen())
        return csWrongState;
    const std::string content =
        std::string("Filter ") + (preset ? "Preset " : "Settings ") + (all ? "All" : "Single");
    const TSettingsMedium where = medium == "file" ? TSettingsMedium::kFile : TSettingsMedium::kRegistry;
    auto op = [&](TPerm& perm) {
        if (load) {
            if (all)
                return preset ? LoadPresetAll(perm) : LoadSettingsAll(perm);
            return preset ? LoadPresetInto(perm, slot) : LoadSettingsOf(perm, slot);
        }
        if (all)
            return preset ? SavePresetAll(perm) : SaveSettingsAll(perm);
        return preset ? SavePresetOf(perm, slot) : SaveSettingsOf(perm, slot);
    };
    return load ? RunSettingsLoad(where, location, content, op)
                : RunSettingsSave(where, location, content, op, &result);
}

// Each filter's settings sit under a section named by its upper-case id, so settings saved from
// one class are read back under that same class's name. An empty slot fails.
bool TFilterSlots::SaveSettingsStepsOf(TPerm& perm, int slot) {
    TFilter* f = Slot(slot);
    if (f == nullptr)
        return false;
    perm.Descend(UpperText(f->GetId()));
    const bool ok = f->SaveSettings(perm);
    perm.Ascend();
    return ok;
}

bool TFilterSlots::LoadSettingsStepsOf(TPerm& perm, int slot) {
    TFilter* f = Slot(slot);
    if (f == nullptr)
        return false;
    perm.Descend(UpperText(f->GetId()));
    const bool ok = f->LoadSettings(perm);
    perm.Ascend();
    return ok;
}

// A preset stores the class id next to the settings, so loading can create the filter again.
bool TFilterSlots::SavePresetStepsOf(TPerm& perm, int slot) {
    TFilter* f = Slot(slot);
    if (f == nullptr)
        return false;
    perm.WriteString("Class", UpperText(f->GetId()));
    return SaveSettingsStepsOf(perm, slot);
}

// The new filter is built, given the format and loaded before anything is replaced. An unknown
// class or a failed load leaves the slot as it was.
bool TFilterSlots::LoadPresetStepsInto(TPerm& perm, int slot) {
    const std::string id = UpperText(perm.ReadString("Class", ""));
    if (!factory->Exists(id))
        return false;
    std::unique_ptr<TFilter> filter = factory->Create(id);
    filter->setInputFormat(format);
    perm.Descend(id);
    const bool ok = filter->LoadSettings(perm);
    perm.Ascend();
    if (ok)
        setSlot(slot, std::move(filter));
    return ok;
}

namespace {

// Runs steps inside "Filter Settings".
template <typename Steps>
bool InsideFilterSettings(TPerm& perm, Steps steps) {
    perm.Descend(kFilterSettings);
    const bool ok = steps();
    perm.Ascend();
    return ok;
}

}  // namespace

bool TFilterSlots::SaveSettingsOf(TPerm& perm, int slot) {
    return InsideFilterSettings(perm, [&] { return SaveSettingsStepsOf(perm, slot); });
}

bool TFilterSlots::LoadSettingsOf(TPerm& perm, int slot) {
    return InsideFilterSettings(perm, [&] { return LoadSettingsStepsOf(perm, slot); });
}

bool TFilterSlots::SavePresetOf(TPerm& perm, int slot) {
    return InsideFilterSettings(perm, [&] { return SavePresetStepsOf(perm, slot); });
}

bool TFilterSlots::LoadPresetInto(TPerm& perm, int slot) {
    return InsideFilterSettings(perm, [&] { return LoadPresetStepsInto(perm, slot); });
}

// Occupied slot i is kept under its own "Slot i" section. Loading all settings applies them to
// whichever filters occupy those slots now, and the load fails when a filter's id differs from the
// one saved.
bool TFilterSlots::EachOccupiedSlot(TPerm& perm, bool (TFilterSlots::*steps)(TPerm&, int)) {
    return InsideFilterSettings(perm, [&] {
        // Once one fails the rest are skipped, but their sections are still entered and left.
        bool ok = true;
        for (int i = 0; i < count; ++i) {
            if (!Slot(i))
                continue;
            perm.Descend(SlotSection(i));
            if (ok)
                ok = (this->*steps)(perm, i);
            perm.Ascend();
        }
        return ok;
    });
}

bool TFilterSlots::SaveSettingsAll(TPerm& perm) {
    return EachOccupiedSlot(perm, &TFilterSlots::SaveSettingsStepsOf);
}

bool TFilterSlots::LoadSettingsAll(TPerm& perm) {
    return EachOccupiedSlot(perm, &TFilterSlots::LoadSettingsStepsOf);
}

// Writes Count, then an index value "Slot k" = i for the k-th occupied slot, and each filter under
// section "Slot i". For example, filters in slots 1 and 4 give Count 2, "Slot 0" = 1, "Slot 1" =
// 4, and sections "Slot 1" and "Slot 4".
bool TFilterSlots::SavePresetAll(TPerm& perm) {
    return InsideFilterSettings(perm, [&] {
        perm.WriteInteger("Count", OccupiedCount());
        bool ok = true;
        int k = 0;
        for (int i = 0; i < count; ++i) {
            if (!Slot(i))
                continue;
            perm.WriteInteger(SlotSection(k), i);
            perm.Descend(SlotSection(i));
            if (ok)
                ok = SavePresetStepsOf(perm, i);
            perm.Ascend();
            ++k;
        }
        return ok;
    });
}

// Reads that index back, putting each filter into the slot it was saved from, so empty slots
// between them come back as they were. The chain is cleared first. After a failure the remaining
// entries are stepped over, which leaves only the filters loaded before it.
bool TFilterSlots::LoadPresetAll(TPerm& perm) {
    return InsideFilterSettings(perm, [&] {
        const int32_t n = perm.ReadInteger("Count", -1);
        // No chain holds more entries than slots: a larger count is damage, refused before
        // anything is changed.
        if (n < 0 || n > count)
            return false;
        ClearAllSlots();
        bool ok = true;
        for (int32_t k = 0; k < n; ++k) {
            const int32_t s = perm.ReadInteger(SlotSection(k), -1);
            if (s < 0 || s >= count) {
                ok = false;
                continue;
            }
            perm.Descend(SlotSection(s));
            if (ok)
                ok = LoadPresetStepsInto(perm, s);
            perm.Ascend();
        }
        return ok;
    });
}
