/*
 * Keeps the available converters, which one is active and their stored settings. Command parses
 * activate, configure, command, get, load and save; load and save run the Single, Active or All
 * methods against a settings file or registry key. Activation and loads raise formatChanged, which
 * TakeFormatChanged hands on once. A registry load that a converter refuses leaves it with its
 * earlier settings and an entry in unread, so an unchanged save to that key keeps the stored
 * section.
 */
#include "encoders/converters.h"

#include "core/command_tokenizer.h"
#include "core/text_util.h"
#include "settings/memory_perm.h"
#include "settings/perm.h"
#include "settings/settings_file.h"

namespace {

const char kEncoderSettings[] = "Encoder Settings";

// Registry keys ignore case and surrounding backslashes.
std::string SameKey(const std::string& key) {
    const size_t begin = key.find_first_not_of('\\');
    if (begin == std::string::npos)
        return std::string();
    return LowerText(key.substr(begin, key.find_last_not_of('\\') + 1 - begin));
}

std::unique_ptr<TMemoryPerm> SettingsOf(TConverter& c) {
    auto held = std::make_unique<TMemoryPerm>();
    // The snapshot serves both to undo a refused load and to tell later whether the settings have
    // changed since.
    c.SaveSettings(*held);
    return held;
}

}  // namespace

TConverters::TConverters() : TConverters(CreateAllConverters()) {}

TConverters::TConverters(std::vector<std::unique_ptr<TConverter>> candidates) {
    for (auto& c : candidates) {
        if (c && c->IsAvailable())
            list.push_back(std::move(c));
    }
    if (!list.empty())
        active = list.front().get();
}

TConverters::~TConverters() = default;

TConverter* TConverters::Find(const std::string& id) const {
    // The active converter may be null when no converter was available.
    if (LowerText(id) == "current")
        return active;
    const std::string upper = UpperText(id);
    for (const auto& c : list) {
        if (UpperText(c->GetId()) == upper)
            return c.get();
    }
    return nullptr;
}

bool TConverters::TakeFormatChanged() {
    const bool was = formatChanged;
    formatChanged = false;
    return was;
}

int TConverters::Command(const std::string& text, std::string& result) {
    result.clear();
    TCommandTokenizer tokens(text);
    const std::string word = NextLowerWord(tokens);
    // These three words need an id that Find knows. Activate raises formatChanged only when the
    // active converter really changes; configure raises it whenever the configured converter is
    // the active one, since its dialog may have changed the format.
    if (word == "activate" || word == "configure" || word == "command") {
        const std::string id = tokens.NextWord();
        if (id.empty())
            return csSyntax;
        TConverter* c = Find(id);
        if (c == nullptr)
            return csNoEncoder;
        if (word == "activate") {
            if (c != active) {
                active = c;
                formatChanged = true;
            }
            return csOk;
        }
        if (word == "configure") {
            c->Configure();
            if (c == active)
                formatChanged = true;
            return csOk;
        }
        return c->Command(tokens.RestOfLine(), result);
    }
    if (word == "get")
        return CommandGet(tokens, result);
    if (word == "load" || word == "save")
        return CommandLoadSave(word == "load", tokens, result);
    return csSyntax;
}

bool TConverters::ChangesConverters(const std::string& text) {
    TCommandTokenizer tokens(text);
    const std::string word = NextLowerWord(tokens);
    if (word == "activate" || word == "configure" || word == "load")
        return true;
    // A converter's own words only read today; any other would change what is being written.
    if (word == "command") {
        // Skips the id: "command X get" only reads. Any other word handed to a converter counts as
        // a change. Save is not listed because it leaves the converters as they are.
        tokens.NextWord();
        return NextLowerWord(tokens) != "get";
    }
    return false;
}

int TConverters::CommandGet(TCommandTokenizer& tokens, std::string& result) {
    // Peeked rather than taken, so that a number stays for NextInteger. "get 1" answers the id of
    // the second converter; a non-number gives csNoItem, and an index outside 0 to Count()-1 gives
    // csRange.
    const std::string item = LowerText(tokens.PeekWord());
    if (item == "count") {
        result = std::to_string(Count());
        return csOk;
    }
    if (item == "exists") {
        tokens.NextWord();
        const std::string id = tokens.NextWord();
        if (id.empty())
            return csSyntax;
        result = Find(id) != nullptr ? "1" : "0";
        return csOk;
    }
    int32_t index = 0;
    if (!tokens.NextInteger(index))
        return csNoItem;
    if (index < 0 || index >= Count())
        return csRange;
    result = At(index)->GetId();
    return csOk;
}

int TConverters::CommandLoadSave(bool load, TCommandTokenizer& tokens, std::string& result) {
    // Form: <what> file|registry <location>, where what is preset, all or a converter id.
    const std::string what = tokens.NextWord();
    const std::string medium = NextLowerWord(tokens);
    const std::string location = tokens.NextWord();
    if ((medium != "file" && medium != "registry") || what.empty() || location.empty())
        return csSyntax;
    const std::string lowerWhat = LowerText(what);
    const bool preset = lowerWhat == "preset";
    const bool all = lowerWhat == "all";
    if (!preset && !all && Find(what) == nullptr)
        return csNoEncoder;
    const std::string kind = preset ? "Preset" : (all ? "All" : "Single");
    // The converter's own spelling of its id, used as its section name.
    const std::string id = (!preset && !all) ? Find(what)->GetId() : "";
    auto op = [&](TPerm& perm) -> bool {
        if (preset)
            return load ? LoadActive(perm) : SaveActive(perm);
        if (all)
            return load ? LoadAll(perm) : SaveAll(perm);
        perm.Descend(kEncoderSettings);
        const bool ok = load ? LoadSingle(perm, id) : SaveSingle(perm, id);
        perm.Ascend();
        return ok;
    };
    const TSettingsMedium where = medium == "file" ? TSettingsMedium::kFile : TSettingsMedium::kRegistry;
    const std::string content = "Encoder " + kind;
    // Held for the whole run so that LoadSingle and SaveSingle can compare keys. SameKey makes two
    // spellings of one key match, and the key is cleared afterwards so that later calls are not
    // taken as registry ones.
    registryKey = where == TSettingsMedium::kRegistry ? SameKey(location) : std::string();
    const int status = load ? RunSettingsLoad(where, location, content, op)
                            : RunSettingsSave(where, location, content, op, &result);
    registryKey.clear();
    return status;
}

bool TConverters::LoadSingle(TPerm& perm, const std::string& id) {
    TConverter* c = Find(id);
    if (c == nullptr)
        return false;
    // Raised before the attempt, so even a refused load counts as a change.
    if (c == active)
        formatChanged = true;
    std::unique_ptr<TMemoryPerm> before = SettingsOf(*c);
    // Checked before Descend, to know whether a section existed at all.
    const bool stored = perm.HoldsLevel(c->GetId());
    perm.Descend(c->GetId());
    const bool ok = c->LoadSettings(perm);
    perm.Ascend();
    if (ok) {
        unread.erase(c);
        return true;
    }
    // Whatever a refused section set halfway is undone.
    c->LoadSettings(*before);
    // Nothing stored (a first start) is nothing to keep.
    if (!registryKey.empty() && stored)
        unread[c] = TUnread{registryKey, SettingsOf(*c)};
    return false;
}

// An unread entry for the same key with unchanged settings leaves the stored section as it is and
// reports success. Entries for other keys stay and do not hold this save back.
bool TConverters::SaveSingle(TPerm& perm, const std::string& id) {
    TConverter* c = Find(id);
    if (c == nullptr)
        return false;
    if (const auto found = unread.find(c); found != unread.end()) {
        if (found->second.key == registryKey) {
            if (*SettingsOf(*c) == *found->second.held)
                return true;
            unread.erase(found);  // changed since: the new settings are someone's choice
        }
    }
    perm.Descend(c->GetId());
    const bool ok = c->SaveSettings(perm);
    perm.Ascend();
    return ok;
}

bool TConverters::LoadActive(TPerm& perm) {
    perm.Descend(kEncoderSettings);
    const std::string activeId = perm.ReadString("Active", "");
    bool ok = false;
    TConverter* c = Find(activeId);
    if (c != nullptr) {
        formatChanged = true;
        ok = LoadSingle(perm, c->GetId());
        // The active converter changes even when its settings are refused; an unknown id leaves
        // everything as it was and returns false.
        active = c;
    }
    perm.Ascend();
    return ok;
}

bool TConverters::SaveActive(TPerm& perm) {
    perm.Descend(kEncoderSettings);
    bool ok = false;
    if (active != nullptr) {
        perm.WriteString("Active", active->GetId());
        ok = SaveSingle(perm, active->GetId());
    }
    perm.Ascend();
    return ok;
}

bool TConverters::LoadAll(TPerm& perm) {
    perm.Descend(kEncoderSettings);
    const std::string activeId = perm.ReadString("Active", "");
    bool ok = true;
    // One converter whose settings cannot be read costs only its own settings.
    for (const auto& c : list) {
        if (!LoadSingle(perm, c->GetId()))
            ok = false;
    }
    perm.Ascend();
    // Read before the loop but applied after it. A missing or unknown Active name fails the load
    // but keeps the settings each converter loaded.
    TConverter* c = Find(activeId);
    if (c != nullptr) {
        active = c;
    } else {
        ok = false;
    }
    formatChanged = true;
    return ok;
}

bool TConverters::SaveAll(TPerm& perm) {
    perm.Descend(kEncoderSettings);
    perm.WriteString("Active", active != nullptr ? active->GetId() : "");
    bool ok = true;
    for (const auto& c : list) {
        // Unlike LoadAll, saving stops at the first converter that fails.
        if (!SaveSingle(perm, c->GetId())) {
            ok = false;
            break;
        }
    }
    perm.Ascend();
    return ok;
}
