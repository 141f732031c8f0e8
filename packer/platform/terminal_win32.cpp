/* ******************************************************************
 * terminal_win32.cpp — a console with virtual terminal processing.
 ****************************************************************** */
#include "packer/platform/terminal.h"

#include <windows.h>

bool error_stream_is_terminal(void)
{
    HANDLE error_stream = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode;
    /* GetConsoleMode fails for a file or a pipe: no console. */
    if (error_stream == NULL || error_stream == INVALID_HANDLE_VALUE || !GetConsoleMode(error_stream, &mode)) {
        return false;
    }
    if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) return true;
    /* Consoles before Windows 10 refuse the mode; they would print the
     * sequences as text, so they get no progress line. */
    return SetConsoleMode(error_stream, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}
