/* ******************************************************************
 * program_start.h — program mode: what the packed program is started
 * with.
 *
 * A launcher whose section head carries PACK_SECTION_FLAG_PROGRAM starts
 * the program extracted as its first entry, instead of itself, as its
 * child. The program is to see what a direct start would have given it:
 * its own full path as argument 0 and every later argument as the
 * launcher received it, the start-up information the launcher received,
 * the launcher's current directory, standard handles and environment.
 ****************************************************************** */
#ifndef TOLBEK_LAUNCHER_PROGRAM_START_H
#define TOLBEK_LAUNCHER_PROGRAM_START_H

#include <windows.h>
#include <stddef.h>

/* The text of `command_line` after its argument 0, by the rule the system
 * and the runtimes share for argument 0: a leading quote runs to the next
 * quote (no escapes), else the argument runs to the first blank or tab.
 * Blanks and tabs after argument 0 are skipped; the rest is returned
 * untouched, so any argument parser splits it as it split it for the
 * launcher. */
const wchar_t* command_line_after_argument_zero(const wchar_t* command_line);

/* Writes into `line` (capacity in code units) the program's command line:
 * `program` in quotes, then, when `command_line` has any arguments after
 * its argument 0, one blank and those arguments exactly as written there.
 * Aborts when it does not fit. */
void build_program_command_line(wchar_t* line, size_t capacity, const wchar_t* program,
                                const wchar_t* command_line);

/* The start-up information for the program from the information
 * `received` by the launcher: window placement and show state
 * (STARTF_USESHOWWINDOW with wShowWindow: a shortcut's "Run: Minimized"),
 * title, desktop, console size and colours pass on with their flags. The
 * standard handles `input`, `output`, `error` go with
 * STARTF_USESTDHANDLES, unless the GUI launcher (`console_launcher`
 * false) received a hot key (STARTF_USEHOTKEY) or a monitor
 * (STARTF_HASSHELLDATA): those use the same fields and exclude
 * STARTF_USESTDHANDLES, so they pass on instead, as the shell gave them.
 * The runtime's reserved fields never pass on. */
void program_startup_info(STARTUPINFOW* startup, const STARTUPINFOW* received, bool console_launcher,
                          HANDLE input, HANDLE output, HANDLE error);

/* Whether the process `process_id` shows a visible top-level window that
 * no other window owns: the program's first window is up. */
bool program_window_shown(DWORD process_id);

#endif
