/*
 * Converts between UTF-8 and UTF-16 for the wide Windows calls, each by a size query and then a
 * second call into a string of that size, and turns system error codes into text or errno values.
 */
#include "os/wide_text_win.h"

#include <windows.h>

#include <cerrno>

std::wstring WideText(const std::string& utf8) {
    if (utf8.empty())
        return {};
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    // When the UTF-8 size query yields no characters, the system code page is tried instead; if
    // that too fails, the result is empty.
    if (n <= 0) {
        // Not UTF-8: taken as the system's code page, as the narrow calls would.
        const int m =
            ::MultiByteToWideChar(CP_ACP, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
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
    // A failed conversion leaves n at 0 or below and gives an empty string rather than a negative
    // size.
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
    // The system allocates the text, freed below with LocalFree; a code it cannot describe, such
    // as 1234, reads "Error 1234".
    std::string message = n > 0 ? Utf8Text(std::wstring(text, n)) : "Error " + std::to_string(code);
    if (text != nullptr)
        ::LocalFree(text);
    // Trailing CR, LF and spaces are dropped, so "Access is denied.\r\n" becomes "Access is
    // denied.".
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
        message.pop_back();
    return message;
}

int ErrnoOfSystemError(unsigned long error) {
    // Groups system errors into the nearest errno: missing paths ENOENT, denied or locked files
    // EACCES, pipe errors ENXIO; every other code becomes EIO.
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_WRITE_PROTECT:
            return EACCES;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return EEXIST;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
            return EINVAL;
        case ERROR_PIPE_BUSY:
        case ERROR_PIPE_NOT_CONNECTED:
        case ERROR_NO_DATA:
            return ENXIO;
        default:
            return EIO;
    }
}
