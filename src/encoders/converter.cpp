/*
 * Holds the default behaviour shared by converters and a process-wide table of settings dialogs
 * keyed by upper-cased converter id. The user interface fills the table and Configure looks up the
 * entry for GetId. Command accepts only "get" words, which are answered from the Get methods.
 */
#include "encoders/converter.h"

#include <map>
#include <mutex>

#include "core/command_tokenizer.h"
#include "core/text_util.h"
#include "settings/sample_format_settings.h"

namespace {

std::map<std::string, TConverterDialog>& Dialogs() {
    // Built on first use; DialogsLock guards every access to it.
    static std::map<std::string, TConverterDialog> dialogs;
    return dialogs;
}

std::mutex& DialogsLock() {
    static std::mutex m;
    return m;
}

}  // namespace

void RegisterConverterDialog(const std::string& id, TConverterDialog dialog) {
    std::lock_guard<std::mutex> guard(DialogsLock());
    // Upper-cased so that lookups ignore case; a second registration for an id replaces the first.
    Dialogs()[UpperText(id)] = std::move(dialog);
}

void TConverter::Configure() {
    TConverterDialog dialog;
    {
        std::lock_guard<std::mutex> guard(DialogsLock());
        auto it = Dialogs().find(UpperText(GetId()));
        if (it == Dialogs().end())
            return;
        dialog = it->second;
    }
    // Called after the lock is released, so a dialog may itself register dialogs without blocking
    // on the non-recursive mutex.
    dialog(*this);
}

bool TConverter::SwitchFileDeferred(const std::string& fileName, std::unique_ptr<TFileFinish>& finish) {
    finish.reset();
    return SwitchFile(fileName);
}

std::unique_ptr<TFileFinish> TConverter::CloseDeferred() {
    Close();
    return nullptr;
}

bool TConverter::IsWriting(const std::string&) {
    return false;
}

void TConverter::SetTags(const TTagSet&) {}

int TConverter::Command(const std::string& text, std::string& result) {
    result.clear();
    TCommandTokenizer tokens(text);
    if (NextLowerWord(tokens) != "get")
        return csSyntax;
    return CommandGet(tokens.RestOfLine(), result);
}

int TConverter::CommandGet(const std::string& text, std::string& result) {
    result.clear();
    TCommandTokenizer tokens(text);
    const std::string word = NextLowerWord(tokens);
    if (word == "description") {
        result = GetDescription();
    } else if (word == "extension") {
        result = GetExtension();
    } else if (word == "id") {
        result = GetId();
    } else if (word == "copyright") {
        result = GetCopyright();
    } else if (word == "streaming") {
        result = IsStreamable() ? "1" : "0";
    } else {
        return csSyntax;
    }
    return csOk;
}

bool TConverter::LoadInputFormat(TPerm& perm) {
    // A copy is loaded so that a stored format that fails leaves the current one untouched;
    // setInputFormat then lets the converter react to the new format.
    TSampleFormat copy = *getInputFormat();
    if (!LoadSampleFormat(copy, perm))
        return false;
    setInputFormat(copy);
    return true;
}
