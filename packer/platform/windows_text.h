/* ******************************************************************
 * windows_text.h — the packer's UTF-8 texts at the Win32 boundary.
 *
 * Win32 takes and gives UTF-16; the packer holds UTF-8. Failures of Win32
 * calls are worded from the code GetLastError gave right after the call.
 ****************************************************************** */
#ifndef TOLBEK_PACKER_PLATFORM_WINDOWS_TEXT_H
#define TOLBEK_PACKER_PLATFORM_WINDOWS_TEXT_H

#include <stdint.h>

#include <string>

/* `text` as UTF-16 for a Win32 call (ill-formed UTF-8 becomes U+FFFD,
 * which no file name holds, so such a path is simply not found). */
std::wstring to_wide(const std::string& text);

/* A UTF-16 text from Win32 as UTF-8. */
std::string from_wide(const wchar_t* text, size_t length);
std::string from_wide(const std::wstring& text);

/* "<what>: <system text> (error N)" for the Win32 error `code`. */
std::string windows_error_text(const std::string& what, uint32_t code);

/* Throws PackError(windows_error_text(what, code)). */
[[noreturn]] void throw_windows_error(const std::string& what, uint32_t code);

#endif
