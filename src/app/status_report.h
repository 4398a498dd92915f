// What "quillwave -status" and "quillwave-cli --status" print about a record server: one
// "key<TAB>value" line per key, always the same keys in the same order.
#pragma once

#include <string>

class TRecordServer;

// idleFile: the name the next recording would write, shown as "file" while idle (the window's
// output name); empty: the name last given to the server.
std::string StatusReport(TRecordServer& server, const std::string& idleFile = "");
