/* ******************************************************************
 * cleanup.h — the parent leaves nothing behind.
 ****************************************************************** */
#ifndef TOLBEK_LAUNCHER_CLEANUP_H
#define TOLBEK_LAUNCHER_CLEANUP_H

#include <windows.h>

/* Grace period for a running child before it is terminated. */
#define CHILD_GRACE_PERIOD_MS 5000
/* Exit code given to a child that has to be terminated. */
#define TERMINATED_CHILD_EXIT_CODE 0
/* The same in the console launcher: the status the system gives a console
 * program that an interrupt ends, so the caller reads an interrupt and not
 * a success. */
#define INTERRUPTED_CHILD_EXIT_CODE STATUS_CONTROL_C_EXIT
/* Stops the child if one is registered (CHILD_GRACE_PERIOD_MS, then
 * terminate), then removes TargetDirectory (the folder of TargetFolder,
 * folder/extraction_folder.h) if extraction has started and the folder is
 * not a kept one; whether this call took the child. Reports nothing, never
 * ends the process; safe on any thread with no lock (launcher/state.h),
 * any number of times. */
bool run_cleanup(void);

/* The failure clean-up (set_failure_cleanup, launcher/fatal.h). In the
 * parent: close_entry_in_progress() then run_cleanup(), but only while this
 * process holds its folder, the one sign that the folder is its own (a name
 * that was already taken, or never made, stays as it is). Nothing in a
 * child: its folder is its parent's to remove. Main thread only. */
void clean_up_after_failure(void);

/* INTERRUPTED_CHILD_EXIT_CODE in the console launcher, else
 * TERMINATED_CHILD_EXIT_CODE. */
DWORD terminated_child_exit_code(void);

/* Console control handler of the parent: runs the clean-up for interrupt,
 * break, close, log-off and shutdown; returns FALSE so the system's next
 * handler (by default: end the process) runs. One exception: in the
 * console launcher, an interrupt or break after the child was started
 * returns TRUE. The application shares the console and received the same
 * event; by now it has ended (or was ended), and the main thread ends this
 * process with its exit status. */
BOOL WINAPI console_control_handler(DWORD event_type);

#endif
