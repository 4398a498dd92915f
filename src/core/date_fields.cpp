/*
 * Copies text into a local string, replacing each percent field with strftime's output for `when`.
 * The result is moved into out only after the whole text expanded, so an early return leaves out
 * as it was.
 */
#include "core/date_fields.h"

#include <cstring>

TDateFieldResult ExpandDateFields(const std::string& text, const std::tm& when, std::string& out,
                                  char& field) {
    static const char kFields[] = "YmdHMSjab";
    std::string expanded;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            expanded += text[i];
            continue;
        }
        if (i + 1 >= text.size())
            return TDateFieldResult::kTrailingPercent;
        // field is set before the check, so the caller sees the letter on kUnknownField. On
        // kTrailingPercent it keeps whatever the caller had in it.
        field = text[++i];
        if (field == '%') {
            expanded += '%';
            continue;
        }
        if (std::strchr(kFields, field) == nullptr)
            return TDateFieldResult::kUnknownField;
        const char format[3] = {'%', field, '\0'};
        char piece[64];
        // strftime returns 0 when the piece does not fit 64 bytes, and then nothing is appended
        // for that field.
        const size_t n = std::strftime(piece, sizeof(piece), format, &when);
        expanded.append(piece, n);
    }
    out = std::move(expanded);
    return TDateFieldResult::kOk;
}
