/* ******************************************************************
 * paths_win32.cpp — full paths and the executable on Windows.
 ****************************************************************** */
#include "packer/platform/paths.h"

#include <windows.h>

#include <vector>

#include "packer/platform/windows_text.h"

// Asks Win32 for full paths, converting to UTF-16 on the way in and to UTF-8 on the way out. Both
// functions have to find a large enough buffer: absolute_path asks for the size first, while
// executable_path grows its buffer until the result fits.
std::string absolute_path(const std::string& path)
{
    std::wstring wide = to_wide(path);
    DWORD needed = GetFullPathNameW(wide.c_str(), 0, NULL, NULL);
    if (needed == 0) throw_windows_error("cannot make " + path + " a full path", GetLastError());
    std::vector<wchar_t> buffer(needed);
    DWORD length = GetFullPathNameW(wide.c_str(), needed, buffer.data(), NULL);
    // The first call counts the terminator and a successful second one does not, so a result of
    // `needed` or more means the path has outgrown the buffer since it was measured.
    if (length == 0 || length >= needed) throw_windows_error("cannot make " + path + " a full path", GetLastError());
    return from_wide(buffer.data(), length);
}

std::string executable_path(void)
{
    /* GetModuleFileNameW cuts a long path without failing; a full buffer
     * means try a larger one. */
    for (DWORD size = MAX_PATH;; size *= 2) {
        std::vector<wchar_t> buffer(size);
        DWORD length = GetModuleFileNameW(NULL, buffer.data(), size);
        if (length == 0) throw_windows_error("cannot find the folder of tolbek-pack", GetLastError());
        if (length < size) return from_wide(buffer.data(), length);
        // Doubling from 260 gives 520, 1040 and so on up to 33280, the first size past this limit
        // and the last one tried.
        if (size >= 32768) throw_windows_error("cannot find the folder of tolbek-pack", ERROR_INSUFFICIENT_BUFFER);
    }
}
