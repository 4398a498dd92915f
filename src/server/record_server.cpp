#include "server/record_server.h"

#include "server/command_tokenizer.h"
#include "server/text_util.h"

TRecordServer::TRecordServer() = default;

TRecordServer::~TRecordServer() = default;

int TRecordServer::Command(const std::string& text, std::string& result) {
    result.clear();
    TCommandTokenizer tokens(text);
    const std::string word = NextLowerWord(tokens);
    if (word == "output") return CommandOutput(tokens);
    if (word == "record") {
        if (state != rsIdle) return csWrongState;
        return StartSequence() ? csOk : csStartFailed;
    }
    if (word == "pause") {
        if (state != rsRecording) return csWrongState;
        return csPauseFailed;
    }
    if (word == "resume") {
        if (state != rsPaused) return csWrongState;
        return csResumeFailed;
    }
    if (word == "stop") {
        if (state == rsStopping) return csWrongState;
        if (state != rsIdle) StopSequence();
        return csOk;
    }
    if (word == "statistics") return csWrongState;
    if (word == "get") return CommandGet(tokens, result);
    return csSyntax;
}

int TRecordServer::CommandOutput(TCommandTokenizer& tokens) {
    if (NextLowerWord(tokens) != "file") return csSyntax;
    const std::string name = tokens.NextWord();
    if (name.empty()) return csSyntax;
    if (state == rsStopping) return csWrongState;
    if (state == rsIdle) {
        outputFileName = name;
        return csOk;
    }
    return csStartFailed;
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
    return csNoItem;
}

bool TRecordServer::StartSequence() { return false; }

void TRecordServer::StopSequence() { state = rsIdle; }
