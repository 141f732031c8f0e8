/* ******************************************************************
 * windows_text_win32.cpp — UTF-8 texts at the Win32 boundary.
 ****************************************************************** */
#include "packer/platform/windows_text.h"

#include <windows.h>

#include "packer/support/error.h"

// Converts between UTF-8 and UTF-16 by calling Win32 twice, first to measure and then to fill a
// string of exactly that size. Lengths are passed explicitly, so no terminator is counted or
// stored. Empty texts return early because the Win32 calls reject a length of 0. The error
// functions build on from_wide to turn a system message into one line.
std::wstring to_wide(const std::string& text)
{
    if (text.empty()) return std::wstring();
    int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), (int)text.size(), NULL, 0);
    std::wstring wide((size_t)length, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), (int)text.size(), &wide[0], length);
    return wide;
}

std::string from_wide(const wchar_t* text, size_t length)
{
    if (length == 0) return std::string();
    int size = WideCharToMultiByte(CP_UTF8, 0, text, (int)length, NULL, 0, NULL, NULL);
    std::string narrow((size_t)size, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, (int)length, &narrow[0], size, NULL, NULL);
    return narrow;
}

std::string from_wide(const std::wstring& text)
{
    return from_wide(text.data(), text.size());
}

std::string windows_error_text(const std::string& what, uint32_t code)
{
    wchar_t* message = NULL;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address in `message`,
    // hence the cast and the LocalFree below. IGNORE_INSERTS leaves placeholders such as %1 alone,
    // as no arguments are supplied for them.
    DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                      FORMAT_MESSAGE_IGNORE_INSERTS,
                                  NULL, code, 0, (wchar_t*)&message, 0, NULL);
    // A code without a system text still gives a message, and its number is added below.
    std::string text = length > 0 ? from_wide(message, length) : std::string("system error");
    if (message != NULL) LocalFree(message);
    /* System texts end in ".\r\n"; the message is one line. */
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.' || text.back() == ' ')) {
        text.pop_back();
    }
    return what + ": " + text + " (error " + std::to_string(code) + ")";
}

void throw_windows_error(const std::string& what, uint32_t code)
{
    throw PackError(windows_error_text(what, code));
}
