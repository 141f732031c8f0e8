/* ******************************************************************
 * program_window.cpp — whether a program shows its first window.
 ****************************************************************** */
#include "launcher/program_window.h"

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
