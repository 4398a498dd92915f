// Starts a console program on a console of its own, lets it record, presses Ctrl+C on that
// console and reports how it ended: control_event.exe file program [arguments...]
// Ctrl+C comes 1.5 s after the program's output file has grown past its first few pages (at most
// 30 s after the start). Prints the program's exit status; exits 2 when it did not end within ten
// seconds. (Wine 8
// delivers no Ctrl+Break to a process and cannot close its console window from here, so those
// two events, which take the same road in the program, are not tried.)
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

BOOL WINAPI IgnoreOwn(DWORD) {
    return TRUE;
}

std::wstring Quoted(const wchar_t* argument) {
    std::wstring quoted = L"\"";
    size_t backslashes = 0;
    for (const wchar_t* c = argument; *c != L'\0'; ++c) {
        if (*c == L'\\') {
            ++backslashes;
            continue;
        }
        quoted.append(*c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += *c;
    }
    quoted.append(2 * backslashes, L'\\');
    return quoted + L"\"";
}

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    if (argv == nullptr || argc < 3) {
        std::fprintf(stderr, "usage: control_event file program [arguments...]\n");
        return 3;
    }
    const wchar_t* file = argv[1];
    std::wstring command;
    for (int i = 2; i < argc; ++i)
        command += (i > 2 ? L" " : L"") + Quoted(argv[i]);

    ::FreeConsole();
    if (!::AllocConsole()) {
        std::fprintf(stderr, "no console: %lu\n", ::GetLastError());
        return 3;
    }
    ::SetConsoleCtrlHandler(IgnoreOwn, TRUE);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                          &process)) {
        std::fprintf(stderr, "cannot start the program: %lu\n", ::GetLastError());
        return 3;
    }
    for (int waited = 0; waited < 30000; waited += 100) {
        WIN32_FILE_ATTRIBUTE_DATA data{};
        if (::GetFileAttributesExW(file, GetFileExInfoStandard, &data) && data.nFileSizeLow >= 8192)
            break;
        ::Sleep(100);
    }
    ::Sleep(1500);
    // Every process on the console gets it; this one ignores its own.
    if (!::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) {
        std::fprintf(stderr, "cannot send the event: %lu\n", ::GetLastError());
        ::TerminateProcess(process.hProcess, 4);
        return 3;
    }
    if (::WaitForSingleObject(process.hProcess, 10000) != WAIT_OBJECT_0) {
        ::TerminateProcess(process.hProcess, 4);
        std::printf("still running\n");
        return 2;
    }
    DWORD status = 0;
    ::GetExitCodeProcess(process.hProcess, &status);
    std::printf("%lu\n", status);
    return 0;
}
