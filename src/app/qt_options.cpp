/*
 * Strips Qt's own options from argv so they reach Qt but never the program's command line. Each
 * word that starts with two dashes is compared with one of them dropped, then checked against
 * three lists: names taken only as "-name=value", bare flags, and options whose value is the next
 * argument.
 */
#include "app/qt_options.h"

#include <array>
#include <string_view>

namespace {

// QGuiApplication, QApplication and the X11 platform; each also spelt with two dashes.
constexpr std::array<std::string_view, 14> kWithValue = {
    "-platform",        "-platformpluginpath", "-platformtheme", "-plugin",
    "-qwindowgeometry", "-qwindowicon",        "-qwindowtitle",  "-session",
    "-display",         "-geometry",           "-name",          "-visual",
    "-style",           "-stylesheet"};
constexpr std::array<std::string_view, 6> kFlags = {"-reverse", "-widgetcount", "-nograb",
                                                    "-dograb",  "-sync",        "-testability"};
// Taken only as "-name=value".
constexpr std::array<std::string_view, 3> kJoinedOnly = {"-qmljsdebugger", "-style", "-stylesheet"};

template <size_t N>
bool OneOf(std::string_view word, const std::array<std::string_view, N>& list) {
    for (std::string_view entry : list) {
        if (word == entry)
            return true;
    }
    return false;
}

}  // namespace

std::vector<std::string> ArgumentsWithoutQtOptions(int argc, const char* const* argv) {
    std::vector<std::string> kept;
    for (int i = 1; i < argc; ++i) {
        std::string_view word = argv[i];
        // Turns "--style" into "-style"; a lone "--" has only two characters and is kept as it is.
        if (word.size() > 2 && word.substr(0, 2) == "--")
            word.remove_prefix(1);
        const size_t equals = word.find('=');
        if (equals != std::string_view::npos && OneOf(word.substr(0, equals), kJoinedOnly))
            continue;
        if (OneOf(word, kFlags))
            continue;
        // Qt takes the value only where there is one.
        if (OneOf(word, kWithValue) && i + 1 < argc) {
            // The value goes too: "-display :1" drops both words, while a trailing "-display" with
            // nothing after it is kept.
            ++i;
            continue;
        }
        kept.emplace_back(argv[i]);
    }
    return kept;
}
