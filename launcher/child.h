/* ******************************************************************
 * child.h — starting the child and waiting for it.
 ****************************************************************** */
#ifndef TOLBEK_LAUNCHER_CHILD_H
#define TOLBEK_LAUNCHER_CHILD_H

#include <windows.h>
#include <stdint.h>

#include "folder/extraction_folder.h"

/* Capacity of the child's command line, terminator included. */
#define CHILD_COMMAND_LINE_CAPACITY 32768
/* Wait between two looks at the splash feedback file. */
#define SPLASH_POLL_INTERVAL_MS 50
/* Start tries, and the pause before each retry (start_process_retrying). */
#define CHILD_START_ATTEMPTS 3
#define CHILD_START_RETRY_PAUSE_MS 20

/* Publishes the launch variables and starts this executable again with
 * the rebuilt command line (start_process_retrying); on return
 * ChildProcess holds the child's handle. A failed start reports "Error,
 * couldn't launch child" and exits with 2. */
void launch_child(void);

/* Sets TOLBEK_ONEFILE_DIRECTORY (the launcher's own folder as the system
 * reports it, without its trailing backslash; not the extraction folder)
 * and TOLBEK_ORIGINAL_ARGV0 (argument 0 as the launcher received it) in
 * this process's environment, for whatever it starts. */
void publish_launch_variables(void);

/* CreateProcessW of `image` with the command line `build_line` returns
 * (rebuilt for every try, since the call may write into it), handles
 * inherited, `flags`, `environment` (NULL: this process's own) and the
 * caller's error mode of start_error_mode(). A try that fails with
 * ERROR_INTERNAL_ERROR is repeated, up to CHILD_START_ATTEMPTS in all; any
 * other failure is final. False with the last try's code in *error. */
bool start_process_retrying(const wchar_t* image, const wchar_t* (*build_line)(void), STARTUPINFOW* startup,
                            DWORD flags, void* environment, PROCESS_INFORMATION* process, DWORD* error);

/* The console launcher's creation flags for a console child: none while
 * this process has a console, DETACHED_PROCESS when it has none. */
DWORD console_child_flags(void);

/* The start-up information for the child or the program from the information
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

/* program_startup_info of what this process received (with `as_received`;
 * else of nothing) with its standard handles, which the console launcher
 * marks inheritable when they go (STARTF_USESTDHANDLES). */
void startup_with_standard_handles(STARTUPINFOW* startup, bool as_received);

/* Takes the started, running `process` under supervision: closes its
 * thread handle and registers it in ChildProcess for supervise_child() and
 * the console handler. When no handle of its own for the wait can be made,
 * the process is terminated and `fail` is called with the code. */
void register_child(PROCESS_INFORMATION* process, void (*fail)(uint32_t));

/* Rebuilds this process's arguments (as the runtime split them) into a
 * command line with the module path as argument 0, quoting each argument so
 * that the child's runtime splits it back exactly (an empty argument is kept
 * as ""). Aborts when it does not fit. */
const wchar_t* build_child_command_line(void);

/* Appends `argument` to `line` (capacity in code units), quoted as the
 * runtime's splitting needs it. Aborts when it does not fit. */
void append_quoted_argument(wchar_t* line, size_t capacity, const wchar_t* argument);

/* Parent, with its folder final: plans the sweep that supervise_child
 * runs (plan_stale_sweep, folder/sweep.h) from the folder's record. */
void prepare_stale_sweep(const ExtractionFolder* folder, const wchar_t* chosen_template, uint32_t keep_versions);

/* Waits for the child (polling the splash feedback file while the splash
 * is active), sweeping meanwhile as prepared above, runs the clean-up and
 * returns the child's exit code. */
uint32_t supervise_child(void);

#endif
