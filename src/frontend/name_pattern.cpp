/*
 * Checks for and expands date and time fields in output file names. The fields themselves are
 * replaced by ExpandDateFields; this code turns its two failures into sentences for the user and
 * refuses a result with no file name after the last slash. ExpandNamePatternNow does the same for
 * the current local time.
 */
#include "frontend/name_pattern.h"

#include "core/date_fields.h"
#include "os/local_time.h"

// Any percent sign counts, including "%%". So a name holding only a literal percent still goes
// through expansion, which turns each "%%" into one "%".
bool HasNamePattern(const std::string& name) {
    return name.find('%') != std::string::npos;
}

bool ExpandNamePattern(const std::string& pattern, const std::tm& when, std::string& name,
                       std::string& error) {
    std::string out;
    char field = 0;
    switch (ExpandDateFields(pattern, when, out, field)) {
        case TDateFieldResult::kTrailingPercent:
            error = "The output name \"" + pattern + "\" ends in a % that names no date or time field.";
            return false;
        case TDateFieldResult::kUnknownField:
            error = "The output name \"" + pattern + "\" holds %" + std::string(1, field) +
                    ", which is no date or time field (use %Y %m %d %H %M %S %j %a %b, or %% for %).";
            return false;
        case TDateFieldResult::kOk:
            break;
    }
    // Only '/' is taken as a folder separator here. For "takes/%%.wav" the expanded name is
    // "takes/%.wav" and its file name is "%.wav".
    const size_t slash = out.find_last_of('/');
    const std::string base = slash == std::string::npos ? out : out.substr(slash + 1);
    // A file name that is empty or all dots is refused. Examples are the result of "rec/" or of
    // "..", which would name a folder rather than a file.
    if (base.empty() || base.find_first_not_of('.') == std::string::npos) {
        error = "The output name \"" + pattern + "\" gives no file name.";
        return false;
    }
    // The name is written only on success; after any failure the caller's name keeps its old
    // value.
    name = out;
    return true;
}

bool ExpandNamePatternNow(const std::string& pattern, std::string& name, std::string& error) {
    const std::time_t now = std::time(nullptr);
    // Zeroed first, so every field of the tm has a defined value before LocalTime fills it in.
    std::tm local{};
    LocalTime(now, local);
    return ExpandNamePattern(pattern, local, name, error);
}
