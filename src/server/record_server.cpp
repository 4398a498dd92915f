/*
 * Turns one line of command text into a status code and, for some commands, result text. The first
 * word, compared in lower case, picks the handler, and the recording state decides which commands
 * may run now. Encoder and filter commands are passed on with the rest of the line to the
 * converters and filter slots the server owns. After each encoder command, the active converter's
 * input format is handed to the filter slots when the converters report a change. The handlers
 * share the state field and outputFileName.
 */
#include "server/record_server.h"

#include "encoders/converters.h"
#include "filters/filter_slots.h"
#include "server/command_tokenizer.h"
#include "server/text_util.h"

// The filter slots are made with slotCount slots. Both members exist from here until the
// destructor, so the handlers use them without null checks.
TRecordServer::TRecordServer()
    : converters(std::make_unique<TConverters>()), filterSlots(std::make_unique<TFilterSlots>(slotCount)) {}

// Releases the filter slots before the converters, the same order member destruction would give,
// because filterSlots is declared after converters.
TRecordServer::~TRecordServer() {
    filterSlots.reset();
    converters.reset();
}

void TRecordServer::HandOverFormat() {
    if (converters->TakeFormatChanged() && converters->Active() != nullptr) {
        filterSlots->setInputFormat(*converters->Active()->getInputFormat());
    }
}

int TRecordServer::Command(const std::string& text, std::string& result) {
    // Cleared first, so a handler that sets nothing answers with empty text.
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
        return csPauseFailed;
    }
    if (word == "resume") {
        if (state != rsPaused)
            return csWrongState;
        return csResumeFailed;
    }
    if (word == "stop") {
        // A stop is accepted while idle and then does nothing; only a stop that is already under
        // way is refused.
        if (state == rsStopping)
            return csWrongState;
        if (state != rsIdle)
            StopSequence();
        return csOk;
    }
    if (word == "encoder") {
        // The rest of the line goes on unparsed, and the format is handed over whatever status the
        // command returned.
        const int status = converters->Command(tokens.RestOfLine(), result);
        HandOverFormat();
        return status;
    }
    if (word == "filter")
        return filterSlots->Command(tokens.RestOfLine(), result);
    if (word == "statistics")
        return csWrongState;
    if (word == "get")
        return CommandGet(tokens, result);
    return csSyntax;
}

int TRecordServer::CommandOutput(TCommandTokenizer& tokens) {
    // Expects "output file <name>". A bad form is reported as csSyntax before the state is looked
    // at.
    if (NextLowerWord(tokens) != "file")
        return csSyntax;
    const std::string name = tokens.NextWord();
    if (name.empty())
        return csSyntax;
    if (state == rsStopping)
        return csWrongState;
    if (state == rsIdle) {
        outputFileName = name;
        return csOk;
    }
    return csStartFailed;
}

int TRecordServer::CommandGet(TCommandTokenizer& tokens, std::string& result) {
    const std::string item = NextLowerWord(tokens);
    if (item == "recording") {
        // Paused and stopping count as recording too: any state but rsIdle answers "1".
        result = state != rsIdle ? "1" : "0";
        return csOk;
    }
    if (item == "paused") {
        result = state == rsPaused ? "1" : "0";
        return csOk;
    }
    return csNoItem;
}

bool TRecordServer::StartSequence() {
    TConverter* active = converters->Active();
    if (active == nullptr)
        return false;
    if (!filterSlots->Open(active, outputFileName))
        return false;
    // The capture side joins here; without it the recording cannot run.
    filterSlots->Close();
    return false;
}

void TRecordServer::StopSequence() {
    state = rsIdle;
}
