/* ******************************************************************
 * program_window.h — the splash's sign that a packed program is up.
 *
 * A program knows nothing of the launcher's feedback file; its first
 * visible top-level window says the same.
 ****************************************************************** */
#ifndef TOLBEK_LAUNCHER_PROGRAM_WINDOW_H
#define TOLBEK_LAUNCHER_PROGRAM_WINDOW_H

#include <windows.h>

/* Whether the process `process_id` shows a visible top-level window that
 * no other window owns: the program's first window is up. */
bool program_window_shown(DWORD process_id);

#endif
