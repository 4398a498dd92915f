#include "engine/record_server.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "capture/default_wave_in.h"
#include "core/command_tokenizer.h"
#include "core/sample_format.h"
#include "core/text_util.h"
#include "encoders/converters.h"
#include "engine/encoder_thread.h"
#include "engine/file_finisher.h"
#include "engine/filter_slots.h"
#include "engine/recorder.h"
#include "io/output_file.h"
#include "os/atomic_file.h"
#include "os/file_calls.h"
#include "os/foreign_link.h"
#include "os/output_lock.h"

namespace {

const char kDeviceStopped[] = "The audio device stopped delivering audio.";

std::string Quoted(const std::string& text) {
    return "\"" + text + "\"";
}

bool IsRegularFile(const std::string& name) {
    struct stat st {};
    return ::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Why no file of that name can be written, as a sentence naming the file and the reason;
// empty when nothing is in the way. It only looks: nothing is created.
std::string OutputFileProblem(const std::string& name) {
    if (name.empty())
        return "No output file name is set.";
    if (std::string foreign = ForeignLinkProblem(name); !foreign.empty())
        return foreign;
    if (TOutputLock::IsHeld(name))
        return CreateErrorText(name, EBUSY);
    const std::string cannot = "Could not create " + Quoted(name) + ": ";
    if (IsDirectory(name))
        return cannot + "it is a folder.";
    int err = 0;
    if (FileExists(name)) {
        if (IsReadOnlyFile(name))
            return CreateErrorText(name, EACCES);
        if (const int replace = ReplaceError(name); replace != 0)
            err = replace;
        // A file is replaced by a new one made beside it.
        else if (IsRegularFile(name) && ::access(ParentDirectory(LinkTarget(name)).c_str(), W_OK | X_OK) != 0)
            err = errno;
    } else {
        const std::string folder = ParentDirectory(name);
        if (!FileExists(folder))
            return cannot + "the folder " + Quoted(folder) + " does not exist.";
        if (!IsDirectory(folder))
            return cannot + Quoted(folder) + " is not a folder.";
        if (::access(folder.c_str(), W_OK | X_OK) != 0)
            err = errno;
    }
    if (err == 0)
        return "";
    return cannot + std::strerror(err) + ".";
}

}  // namespace

TRecordServer::TRecordServer() : TRecordServer(DefaultWaveInFactory()) {}

TRecordServer::TRecordServer(TWaveInFactory factory)
    : converters(std::make_unique<TConverters>()),
      filterSlots(std::make_unique<TFilterSlots>(slotCount)),
      waveInFactory(std::move(factory)) {}

TRecordServer::TRecordServer(TWaveInFactory factory, std::vector<std::unique_ptr<TConverter>> converterList)
    : converters(std::make_unique<TConverters>(std::move(converterList))),
      filterSlots(std::make_unique<TFilterSlots>(slotCount)),
      waveInFactory(std::move(factory)) {}

TRecordServer::~TRecordServer() {
    // The owner stops a recording first; should it not, nothing may outlive what it uses.
    if (state != rsIdle && state != rsStopping)
        StopSequence();
    // Files still being completed use the converters' libraries.
    finisher.reset();
    filterSlots.reset();
    converters.reset();
}

void TRecordServer::HandOverFormat() {
    // The captured format cannot change while a recording runs: the flag stays set and the
    // format is handed over when the recording has stopped.
    if (state != rsIdle)
        return;
    if (converters->TakeFormatChanged() && converters->Active() != nullptr) {
        filterSlots->setInputFormat(*converters->Active()->getInputFormat());
    }
}

void TRecordServer::NoteError(const std::string& text) {
    if (!text.empty() && (lastError.empty() || lastErrorIsRefusal)) {
        lastError = text;
        lastErrorIsRefusal = false;
    }
}

void TRecordServer::NoteRefusal(const std::string& text) {
    // Each refused cut says why, but a failure of the recording itself stays first.
    CollectFailures();
    if (lastError.empty() || lastErrorIsRefusal) {
        lastError = text;
        lastErrorIsRefusal = true;
    }
}

void TRecordServer::NoteNotice(const std::string& text) {
    if (!text.empty() && lastError.empty()) {
        lastError = text;
        lastErrorIsRefusal = true;
    }
}

std::string TRecordServer::LabelFailureText() {
    return encoderThread ? encoderThread->LabelFailureText() : std::string();
}

void TRecordServer::CollectFailures() {
    if (encoderThread) {
        NoteError(encoderThread->FailureText());
    }
    // A file completed after its cut had answered reports here, as the recording's own failures do.
    if (finisher)
        NoteError(finisher->FailureText());
    if (encoderThread)
        NoteNotice(encoderThread->LabelFailureText());
    if ((lastError.empty() || lastErrorIsRefusal) && recorder && !recorder->Device().IsDelivering())
        NoteError(kDeviceStopped);
}

int TRecordServer::Command(const std::string& text, std::string& result) {
    result.clear();
    TCommandTokenizer tokens(text);
    const std::string word = NextLowerWord(tokens);
    if (word == "output")
        return CommandOutput(tokens);
    if (word == "record") {
        if (state != rsIdle)
            return csWrongState;
        return StartSequence() ? csOk : csStartFailed;
    }
    if (word == "pause") {
        if (state != rsRecording)
            return csWrongState;
        if (!recorder->SetPaused(true))
            return csPauseFailed;
        state = rsPaused;
        return csOk;
    }
    if (word == "resume") {
        if (state != rsPaused)
            return csWrongState;
        if (!recorder->SetPaused(false))
            return csResumeFailed;
        state = rsRecording;
        return csOk;
    }
    if (word == "stop") {
        if (state == rsStopping)
            return csWrongState;
        if (state != rsIdle)
            StopSequence();
        return csOk;
    }
    if (word == "encoder") {
        const std::string rest = tokens.RestOfLine();
        if (state != rsIdle && TConverters::ChangesConverters(rest))
            return csWrongState;
        const int status = converters->Command(rest, result);
        HandOverFormat();
        return status;
    }
    if (word == "filter")
        return filterSlots->Command(tokens.RestOfLine(), result);
    if (word == "statistics") {
        const std::string rest = tokens.RestOfLine();
        int status = csOk;
        // The disk is there before a recording: a scheduler asks how much room the next one has.
        if (StatisticsOfDisk(rest, result, status))
            return status;
        if (state == rsIdle || !encoderThread)
            return csWrongState;
        return encoderThread->StatisticsCommand(rest, result);
    }
    if (word == "get")
        return CommandGet(tokens, result);
    if (word == "tags")
        return CommandTags(tokens, result);
    return csSyntax;
}

int TRecordServer::CommandTags(TCommandTokenizer& tokens, std::string& result) {
    const std::string verb = NextLowerWord(tokens);
    if (verb != "set" && verb != "get")
        return csSyntax;
    std::string* field = tags.Field(NextLowerWord(tokens));
    if (field == nullptr)
        return csSyntax;
    if (verb == "get") {
        result = *field;
        return csOk;
    }
    // The value is one quoted string ("" clears the field) or the rest of the line.
    std::string value = tokens.RestOfLine();
    if (value.empty())
        return csSyntax;
    if (value.front() == '"') {
        TCommandTokenizer quoted(value);
        value = quoted.NextWord();
        if (!quoted.RestOfLine().empty())
            return csSyntax;
    }
    if (!TagValueExpands(value))
        return csSyntax;
    *field = std::move(value);
    return csOk;
}

int TRecordServer::CommandOutput(TCommandTokenizer& tokens) {
    const std::string what = NextLowerWord(tokens);
    if (what == "limit") {
        // Each file stays below this many bytes, as below a file system's own limit.
        const std::string value = tokens.NextWord();
        char* end = nullptr;
        const long long bytes = value.empty() ? -1 : std::strtoll(value.c_str(), &end, 10);
        if (value.empty() || *end != '\0' || bytes < 0)
            return csSyntax;
        fileLimit = bytes;
        return csOk;
    }
    if (what != "file")
        return csSyntax;
    const std::string name = tokens.NextWord();
    if (name.empty())
        return csSyntax;
    if (state == rsStopping)
        return csWrongState;
    if (state == rsIdle) {
        outputFileName = name;
        outputSpaceAt = {};
        return csOk;
    }
    // Refused before the converter closes the current file, which then goes on recording.
    TConverter* inUse = filterSlots->OpenConverter();
    if (inUse != nullptr && inUse->IsWriting(name)) {
        NoteRefusal(Quoted(name) + " is the file being recorded; the recording goes on into it.");
        return csStartFailed;
    }
    if (inUse != nullptr && !inUse->GetExtension().empty()) {
        const std::string problem = OutputFileProblem(name);
        if (!problem.empty()) {
            NoteRefusal(problem);
            return csStartFailed;
        }
    }
    // The file left behind is completed on the finisher's thread: the cut answers at once, and the
    // encoder thread goes on with the new file.
    std::unique_ptr<TFileFinish> finished;
    const bool switched = encoderThread->SwitchOutputFile(name, LabelFileFor(name), &finished);
    finisher->Add(std::move(finished));
    if (!switched) {
        // The converter has closed the old file and holds no new one: rather than record into
        // nothing, the recording stops.
        std::string failure = encoderThread->FailureText();
        if (failure.empty())
            failure = OutputFileProblem(name);
        if (failure.empty())
            failure = "Could not switch the recording to " + Quoted(name) + "; the recording was stopped.";
        NoteError(failure);
        StopSequence();
        return csStartFailed;
    }
    outputFileName = name;
    outputSpaceAt = {};
    return csOk;
}

std::string TRecordServer::LabelFileFor(const std::string& name) {
    TConverter* inUse = filterSlots->OpenConverter();
    // A stream (/dev/stdout) has no folder of its own to put labels in.
    if (inUse == nullptr || inUse->GetExtension().empty() || name.empty() || IsStreamName(name))
        return "";
    return name + ".labels.txt";
}

const TFileSystemSpace& TRecordServer::OutputSpace() {
    const auto now = std::chrono::steady_clock::now();
    if (outputSpaceAt == std::chrono::steady_clock::time_point{} ||
        now - outputSpaceAt >= std::chrono::seconds(1)) {
        outputSpace = FileSystemSpaceFor(outputFileName);
        outputSpaceAt = now;
    }
    return outputSpace;
}

TDiskOutlook TRecordServer::DiskOutlook() {
    outputSpaceAt = {};
    TDiskOutlook outlook;
    const TFileSystemSpace& space = OutputSpace();
    outlook.freeBytes = space.freeBytes;
    outlook.largestFile = space.largestFile;
    if (state != rsIdle && encoderThread) {
        int64_t streamMs = 0;
        int64_t bytesOut = 0;
        encoderThread->StreamTotals(streamMs, bytesOut);
        diskForecast.Note(streamMs, bytesOut);
        outlook.reserveBytes = diskForecast.ReserveBytes();
        outlook.timeLeftMs = diskForecast.TimeLeftMs(space.freeBytes);
        outlook.spaceMs = diskForecast.SpaceMs(space.freeBytes);
    }
    return outlook;
}

bool TRecordServer::StatisticsOfDisk(const std::string& text, std::string& result, int& status) {
    TCommandTokenizer tokens(text);
    if (NextLowerWord(tokens) != "get")
        return false;
    const std::string group = NextLowerWord(tokens);
    const std::string item = NextLowerWord(tokens);
    if (group == "file" && item == "limit") {
        // The file system's limit, or the one set with "output limit" where that is lower.
        const int64_t own = OutputSpace().largestFile;
        const int64_t limit = own > 0 && fileLimit > 0 ? std::min(own, fileLimit) : std::max(own, fileLimit);
        result = std::to_string(limit);
        status = csOk;
        return true;
    }
    if (group != "disk" || (item != "free" && item != "time" && item != "reserve"))
        return false;
    const bool running = state != rsIdle && encoderThread;
    if (running) {
        int64_t streamMs = 0;
        int64_t bytesOut = 0;
        encoderThread->StreamTotals(streamMs, bytesOut);
        diskForecast.Note(streamMs, bytesOut);
    }
    const int64_t freeBytes = OutputSpace().freeBytes;
    int64_t value = 0;
    if (item == "free") {
        value = freeBytes;
    } else if (item == "reserve") {
        value = running ? diskForecast.ReserveBytes() : TDiskForecast::kLeastReserve;
    } else {
        // Without a recording there is no rate to reckon with.
        value = running ? diskForecast.TimeLeftMs(freeBytes) : -1;
    }
    result = std::to_string(value);
    status = csOk;
    return true;
}

int TRecordServer::CommandGet(TCommandTokenizer& tokens, std::string& result) {
    const std::string item = NextLowerWord(tokens);
    if (item == "recording") {
        result = state != rsIdle ? "1" : "0";
        return csOk;
    }
    if (item == "paused") {
        result = state == rsPaused ? "1" : "0";
        return csOk;
    }
    if (item == "error") {
        CollectFailures();
        result = lastError;
        return csOk;
    }
    // "get error" also says why a cut was refused while the recording goes on; this tells the
    // two apart.
    if (item == "failed") {
        CollectFailures();
        result = !lastError.empty() && !lastErrorIsRefusal ? "1" : "0";
        return csOk;
    }
    return csNoItem;
}

bool TRecordServer::StartSequence() {
    if (encoderThread)
        return false;
    finisher = std::make_unique<TFileFinisher>();
    lastError.clear();
    lastErrorIsRefusal = false;
    TConverter* active = converters->Active();
    if (active == nullptr)
        return false;
    // Nothing opens for a format no device can be asked for.
    const std::string formatProblem = SampleFormatProblem(*filterSlots->getInputFormat());
    if (!formatProblem.empty()) {
        NoteError(formatProblem);
        return false;
    }
    // Encoder side first: the output is open before any audio arrives. A file it replaces keeps
    // its contents until audio arrives (see TOutputFile).
    active->SetTags(tags);
    try {
        if (!filterSlots->Open(active, outputFileName)) {
            std::string problem = active->GetExtension().empty() ? "" : OutputFileProblem(outputFileName);
            if (problem.empty()) {
                problem = "Could not start recording to " + Quoted(outputFileName) +
                          " with the chosen output format and settings.";
            }
            NoteError(problem);
            return false;
        }
    } catch (const std::exception& e) {
        // The file or folder in the way, named; else the converter's reason.
        const std::string problem = active->GetExtension().empty() ? "" : OutputFileProblem(outputFileName);
        NoteError(problem.empty() ? e.what() : problem);
        filterSlots->Close();
        return false;
    }
    try {
        encoderThread = std::make_unique<TEncoderThread>(true, filterSlots.get(), blockCount, blockBytes);
    } catch (const std::exception&) {
        filterSlots->Close();
        return false;
    }
    encoderThread->SetLabelFile(LabelFileFor(outputFileName));
    encoderThread->Resume();
    diskForecast = TDiskForecast();
    outputSpaceAt = {};

    std::unique_ptr<TWaveInDevice> device = waveInFactory ? waveInFactory() : nullptr;
    if (device) {
        device->SetFlowControl([thread = encoderThread.get()] {
            // Room for more than a whole set of capture buffers, so a fast source never overflows.
            return thread->PendingBlocks() < thread->BlockCount() / 2;
        });
    }
    const TWaveInDevice* capture = device.get();
    recorder = std::make_unique<TRecorder>(*filterSlots->getInputFormat(), bufferCount, bufferBytes,
                                           std::move(device));
    recorder->SetOnData(&TRecordServer::BlockHandler, this);
    recorder->SetOnGap(&TRecordServer::GapHandler, this);
    if (!recorder->Start()) {
        const TSampleFormat& f = *filterSlots->getInputFormat();
        char text[160];
        std::snprintf(text, sizeof(text),
                      "The audio input could not be opened for %d Hz, %d bits, %d channels.", f.Rate,
                      f.BitsPerSample, f.Channels);
        // A chosen device names itself and its reason.
        const std::string deviceFailure = capture != nullptr ? capture->FailureText() : std::string();
        NoteError(deviceFailure.empty() ? std::string(text) : deviceFailure);
        recorder.reset();
        TearDownEncoderSide();
        return false;
    }
    state = rsRecording;
    return true;
}

void TRecordServer::BlockHandler(void* context, const uint8_t* data, int byteCount) {
    auto* self = static_cast<TRecordServer*>(context);
    if (self->encoderThread)
        self->encoderThread->WriteBlock(data, byteCount);
}

void TRecordServer::GapHandler(void* context, TWaveInDevice::TGapKind kind, int64_t byteCount,
                               int64_t sinceBytes) {
    auto* self = static_cast<TRecordServer*>(context);
    if (!self->encoderThread)
        return;
    switch (kind) {
        case TWaveInDevice::TGapKind::kHere:
            self->encoderThread->WriteGap(byteCount);
            break;
        case TWaveInDevice::TGapKind::kMark:
            self->encoderThread->MarkGap(sinceBytes);
            break;
        case TWaveInDevice::TGapKind::kAtMark:
            self->encoderThread->WriteGapAtMark(byteCount, sinceBytes);
            break;
    }
}

void TRecordServer::TearDownEncoderSide() {
    encoderThread->Terminate();
    while (!encoderThread->WaitFor(100)) {
        if (processMessages)
            processMessages();
    }
    NoteError(encoderThread->FailureText());
    NoteNotice(encoderThread->LabelFailureText());
    const bool noAudio = encoderThread->FileBytesIn() == 0;
    encoderThread.reset();
    // A file without audio is one no decoder opens: converters leave none, and this says so.
    TConverter* inUse = filterSlots->OpenConverter();
    if (noAudio && state == rsStopping && inUse != nullptr && !inUse->GetExtension().empty())
        NoteRefusal("Nothing was recorded, so no file was written to " + Quoted(outputFileName) + ".");
    finisher->Add(filterSlots->CloseDeferred());
    WaitForFinishedFiles();
}

void TRecordServer::WaitForFinishedFiles() {
    // Only a stop lets the user interface in meanwhile: its state refuses a new start, which
    // would replace the finisher waited on.
    while (!finisher->WaitFor(100)) {
        if (processMessages && state == rsStopping)
            processMessages();
    }
    NoteError(finisher->FailureText());
    finisher.reset();
}

void TRecordServer::StopSequence() {
    // The encoder's failure before the device's: a device noticed to have stopped is reported
    // only when nothing failed first.
    CollectFailures();
    recorder->Stop();
    recorder.reset();
    state = rsStopping;
    TearDownEncoderSide();
    state = rsIdle;
    HandOverFormat();
}

bool TRecordServer::IsPipelineDrained() {
    return !encoderThread || encoderThread->IsDrained();
}

TWaveInDevice* TRecordServer::Device() {
    return recorder ? &recorder->Device() : nullptr;
}
