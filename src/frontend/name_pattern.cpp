#include "frontend/name_pattern.h"

#include <cstring>

#include "os/local_time.h"

bool HasNamePattern(const std::string& name) {
    return name.find('%') != std::string::npos;
}

bool ExpandNamePattern(const std::string& pattern, const std::tm& when, std::string& name,
                       std::string& error) {
    static const char kFields[] = "YmdHMSjab";
    std::string out;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%') {
            out += pattern[i];
            continue;
        }
        if (i + 1 >= pattern.size()) {
            error = "The output name \"" + pattern + "\" ends in a % that names no date or time field.";
            return false;
        }
        const char field = pattern[++i];
        if (field == '%') {
            out += '%';
            continue;
        }
        if (std::strchr(kFields, field) == nullptr) {
            error = "The output name \"" + pattern + "\" holds %" + std::string(1, field) +
                    ", which is no date or time field (use %Y %m %d %H %M %S %j %a %b, or %% for %).";
            return false;
        }
        const char format[3] = {'%', field, '\0'};
        char text[64];
        const size_t n = std::strftime(text, sizeof(text), format, &when);
        out.append(text, n);
    }
    const size_t slash = out.find_last_of('/');
    const std::string base = slash == std::string::npos ? out : out.substr(slash + 1);
    if (base.empty() || base.find_first_not_of('.') == std::string::npos) {
        error = "The output name \"" + pattern + "\" gives no file name.";
        return false;
    }
    name = out;
    return true;
}

bool ExpandNamePatternNow(const std::string& pattern, std::string& name, std::string& error) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    LocalTime(now, local);
    return ExpandNamePattern(pattern, local, name, error);
}
