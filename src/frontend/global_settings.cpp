/*
 * Loads and saves the global interface settings and turns the tag set into record-server command
 * lines. Load and Save walk the same layout in the same order: a "Global" section holding five
 * plain values and a nested "Tags" sub-key that the tag set reads or writes itself. TagCommands is
 * separate from storage and builds one "tags set" line per tag field.
 */
#include "frontend/global_settings.h"

#include "settings/perm.h"

// Each read is given the member's current value as its default, so a key absent from the store
// leaves what the struct already held.
void TGlobalSettings::Load(TPerm& perm) {
    perm.Descend("Global");
    ConfirmOverwrite = perm.ReadBool("ConfirmOverwrite", ConfirmOverwrite);
    TrayLargePeakBar = perm.ReadBool("TrayLargePeakBar", TrayLargePeakBar);
    MinDigits = perm.ReadInteger("MinDigits", MinDigits);
    ExpandDateTime = perm.ReadBool("ExpandDateTime", ExpandDateTime);
    InputDevice = perm.ReadString("InputDevice", InputDevice);
    // "Tags" sits inside "Global", so the two Ascend calls that follow climb back out of both
    // levels in turn.
    perm.Descend("Tags");
    Tags.Load(perm);
    perm.Ascend();
    perm.Ascend();
}

void TGlobalSettings::Save(TPerm& perm) const {
    perm.Descend("Global");
    perm.WriteBool("ConfirmOverwrite", ConfirmOverwrite);
    perm.WriteBool("TrayLargePeakBar", TrayLargePeakBar);
    perm.WriteInteger("MinDigits", MinDigits);
    perm.WriteBool("ExpandDateTime", ExpandDateTime);
    perm.WriteString("InputDevice", InputDevice);
    perm.Descend("Tags");
    Tags.Save(perm);
    perm.Ascend();
    perm.Ascend();
}

// Builds one line for each of title, artist, album and comment, in that order, so four lines are
// always returned. For example, a Title of Live set gives: tags set title "Live set". An empty
// value gives "" after the field name.
std::vector<std::string> TagCommands(const TTagSet& tags) {
    const std::pair<const char*, const std::string*> fields[] = {
        {"title", &tags.Title}, {"artist", &tags.Artist}, {"album", &tags.Album}, {"comment", &tags.Comment}};
    std::vector<std::string> lines;
    for (const auto& [name, value] : fields) {
        // A value with a double quote in it cannot be quoted, so it goes as the rest of the line.
        const bool quoted = value->find('"') == std::string::npos;
        lines.push_back(std::string("tags set ") + name + " " + (quoted ? "\"" + *value + "\"" : *value));
    }
    return lines;
}
