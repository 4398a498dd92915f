#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include "os/program_arguments.h"
#include "os/wide_text_win.h"

// main's argv is in the system's code page, which cannot hold every name; the wide command
// line can.
TProgramArguments::TProgramArguments(int argc, char** argv) {
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide != nullptr && count == argc) {
        for (int i = 0; i < count; ++i)
            texts.push_back(Utf8Text(wide[i]));
    } else {
        texts.assign(argv, argv + argc);
    }
    if (wide != nullptr)
        ::LocalFree(wide);
    for (std::string& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
}
