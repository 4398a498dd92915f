#include "cli/console.h"

#include <chrono>
#include <exception>
#include <iostream>
#include <thread>

#include "platform/simulated_input.h"
#include "server/command_tokenizer.h"
#include "server/record_server.h"
#include "server/text_util.h"

TConsole::TConsole(TRecordServer& s, std::ostream& o) : server(s), out(o) {}

int TConsole::RunConsoleWord(const std::string& word, const std::string& rest, bool& handled) {
    handled = true;
    if (word == "wait") {
        if (LowerText(TCommandTokenizer(rest).NextWord()) != "input")
            return csSyntax;
        return WaitForInput();
    }
    if (word == "sleep") {
        TCommandTokenizer tokens(rest);
        int32_t ms = 0;
        if (!tokens.NextInteger(ms) || ms < 0)
            return csSyntax;
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return csOk;
    }
    handled = false;
    return csOk;
}

int TConsole::WaitForInput() {
    auto* input = dynamic_cast<TSimulatedInput*>(server.Device());
    if (input == nullptr)
        return server.State() == rsIdle ? csOk : csWrongState;
    if (input->Kind() != TSimulatedSource::Kind::kFile)
        return csWrongState;  // it never ends
    while (!(input->IsExhausted() && server.IsPipelineDrained())) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return csOk;
}

void TConsole::Run(const std::string& line) {
    std::string result;
    int status = csSyntax;
    try {
        TCommandTokenizer tokens(line);
        const std::string word = NextLowerWord(tokens);
        bool handled = false;
        status = RunConsoleWord(word, tokens.RestOfLine(), handled);
        if (!handled)
            status = server.Command(line, result);
    } catch (const std::exception& e) {
        std::cerr << "quillwave-cli: " << e.what() << '\n';
        status = csSyntax;
        result.clear();
    }
    // Keep one answer per line whatever the result holds.
    for (char& c : result) {
        if (c == '\n' || c == '\r')
            c = ' ';
    }
    out << status << '\t' << result << '\n' << std::flush;
}

void TConsole::Finish() {
    std::string result;
    try {
        server.Command("stop", result);
    } catch (const std::exception& e) {
        std::cerr << "quillwave-cli: " << e.what() << '\n';
    }
}
