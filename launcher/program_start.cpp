/* ******************************************************************
 * program_start.cpp — program mode: what the packed program is started
 * with.
 ****************************************************************** */
#include "launcher/program_start.h"

#include <string.h>

#include "paths/path_buffer.h"

/* The shell passes a monitor in hStdOutput with this flag (winbase.h of
 * the Windows SDK; the MinGW headers lack it). */
#ifndef STARTF_HASSHELLDATA
#define STARTF_HASSHELLDATA 0x00000400
#endif

/*-*******************************************************
 *  Command line
 *********************************************************/

static bool is_blank(wchar_t c)
{
    return c == L' ' || c == L'\t';
}

const wchar_t* command_line_after_argument_zero(const wchar_t* command_line)
{
    const wchar_t* p = command_line;
    if (*p == L'"') {
        p++;
        while (*p != L'\0' && *p != L'"') p++;
        if (*p == L'"') p++;
    } else {
        while (*p != L'\0' && !is_blank(*p)) p++;
    }
    while (is_blank(*p)) p++;
    return p;
}

void build_program_command_line(wchar_t* line, size_t capacity, const wchar_t* program,
                                const wchar_t* command_line)
{
    /* A file name holds no quote, so the quoted path is argument 0 by any
     * parser's rule, whatever blanks it contains. */
    line[0] = L'\0';
    path_append_char(line, capacity, L'"');
    path_append(line, capacity, program);
    path_append_char(line, capacity, L'"');
    const wchar_t* arguments = command_line_after_argument_zero(command_line);
    if (*arguments == L'\0') return;
    path_append_char(line, capacity, L' ');
    path_append(line, capacity, arguments);
}

/*-*******************************************************
 *  Start-up information
 *********************************************************/

void program_startup_info(STARTUPINFOW* startup, const STARTUPINFOW* received, bool console_launcher,
                          HANDLE input, HANDLE output, HANDLE error)
{
    memset(startup, 0, sizeof(*startup));
    startup->cb = sizeof(*startup);
    startup->lpDesktop = received->lpDesktop;
    startup->lpTitle = received->lpTitle;
    startup->dwX = received->dwX;
    startup->dwY = received->dwY;
    startup->dwXSize = received->dwXSize;
    startup->dwYSize = received->dwYSize;
    startup->dwXCountChars = received->dwXCountChars;
    startup->dwYCountChars = received->dwYCountChars;
    startup->dwFillAttribute = received->dwFillAttribute;
    startup->wShowWindow = received->wShowWindow;
    const DWORD shell_fields = STARTF_USEHOTKEY | STARTF_HASSHELLDATA;
    startup->dwFlags = received->dwFlags & ~(STARTF_USESTDHANDLES | shell_fields);
    if (!console_launcher && (received->dwFlags & shell_fields) != 0) {
        /* hStdInput holds the hot key, hStdOutput the monitor. */
        startup->dwFlags |= received->dwFlags & shell_fields;
        startup->hStdInput = received->hStdInput;
        startup->hStdOutput = received->hStdOutput;
        return;
    }
    startup->dwFlags |= STARTF_USESTDHANDLES;
    startup->hStdInput = input;
    startup->hStdOutput = output;
    startup->hStdError = error;
}

/*-*******************************************************
 *  The program's first window
 *********************************************************/

struct WindowSearch {
    DWORD process_id;
    bool found;
};

static BOOL CALLBACK look_at_window(HWND window, LPARAM parameter)
{
    WindowSearch* search = reinterpret_cast<WindowSearch*>(parameter);
    DWORD owner_process = 0;
    GetWindowThreadProcessId(window, &owner_process);
    if (owner_process != search->process_id) return TRUE;
    if (!IsWindowVisible(window) || GetWindow(window, GW_OWNER) != NULL) return TRUE;
    search->found = true;
    return FALSE;
}

bool program_window_shown(DWORD process_id)
{
    /* EnumWindows lists the top-level windows of this desktop only, where
     * the program shows its windows unless it chose another. */
    WindowSearch search = {process_id, false};
    EnumWindows(look_at_window, reinterpret_cast<LPARAM>(&search));
    return search.found;
}
