/*
 * Converts between UTF-8 and UTF-16 for the Windows wide calls, and turns system error codes into
 * text. Each conversion first asks for the length with a null buffer, then fills a string of that
 * size. Because explicit lengths are passed, no terminating zero is counted.
 */
#include "platform/wide_text_win.h"

#include <windows.h>

std::wstring WideText(const std::string& utf8) {
    if (utf8.empty())
        return {};
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    if (n <= 0) {
        // Not UTF-8: taken as the system's code page, as the narrow calls would.
        const int m =
            ::MultiByteToWideChar(CP_ACP, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
        // A failed conversion gives an empty string.
        std::wstring wide(static_cast<size_t>(m > 0 ? m : 0), L'\0');
        if (m > 0)
            ::MultiByteToWideChar(CP_ACP, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), m);
        return wide;
    }
    std::wstring wide(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
    return wide;
}

std::string Utf8Text(const std::wstring& wide) {
    if (wide.empty())
        return {};
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                        nullptr, nullptr);
    std::string utf8(static_cast<size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), n, nullptr,
                              nullptr);
    return utf8;
}

std::string SystemErrorText(unsigned long code) {
    wchar_t* text = nullptr;
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text, so the address of the
    // pointer is passed. A code without a message gives "Error <code>".
    std::string message = n > 0 ? Utf8Text(std::wstring(text, n)) : "Error " + std::to_string(code);
    if (text != nullptr)
        ::LocalFree(text);
    // System messages end in a line break, which is trimmed: "Access is denied.\r\n" becomes
    // "Access is denied.".
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
        message.pop_back();
    return message;
}
