// CreateProcessW for test programs and fixtures, header-only so that the
// fixture DLLs can use it without the test library.
#pragma once

#include <windows.h>

#include <string>

namespace tolbek_test {

// CreateProcessW on a copy of `command_line` (the call may write into it),
// without security attributes. A call that fails with ERROR_INTERNAL_ERROR
// is made again, up to five times, 50 ms apart: under Wine a new process now
// and then dies in the emulator's own start-up on a loaded machine, before
// any of its code runs, and the same call a moment later succeeds. Any other
// failure returns FALSE at once, with the code in GetLastError.
inline BOOL start_process_retrying(const wchar_t* application, const std::wstring& command_line, BOOL inherit,
                                   DWORD flags, void* environment, const wchar_t* current_directory,
                                   STARTUPINFOW* startup, PROCESS_INFORMATION* process)
{
    const int ATTEMPTS = 5;
    const DWORD PAUSE_MS = 50;
    for (int attempt = 1;; attempt++) {
        std::wstring line = command_line;
        if (CreateProcessW(application, line.data(), NULL, NULL, inherit, flags, environment, current_directory,
                           startup, process)) {
            return TRUE;
        }
        DWORD error = GetLastError();
        if (error != ERROR_INTERNAL_ERROR || attempt == ATTEMPTS) {
            SetLastError(error);
            return FALSE;
        }
        Sleep(PAUSE_MS);
    }
}

}  // namespace tolbek_test
