#include "app/format_text.h"

#include <clocale>
#include <cstdarg>
#include <cstdio>

std::string FormatText(const char* format, ...) {
    char buffer[2048];
    // Command texts carry numbers with ".": format in the C locale, whatever the desktop's is.
    static locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
    locale_t previous = uselocale(cLocale);
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    uselocale(previous);
    return buffer;
}
