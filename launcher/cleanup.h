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
/* Pause between two delete attempts, and how many repeats follow the first. */
#define DELETE_RETRY_PAUSE_MS 100
#define DELETE_RETRY_COUNT 20

/* Stops the child if one is registered (up to 5 s grace, then terminate),
 * then removes TargetDirectory if extraction has started. Reports nothing,
 * never ends the process; safe on any thread, any number of times. */
void run_cleanup(void);

/* Deletes TargetDirectory recursively: up to 21 attempts, 100 ms apart,
 * while it still exists as a directory. Each attempt removes the tree with
 * the link-safe walk (folder/remove_tree.h) and hands what is left to the
 * shell's delete only when the walk saw that all of it lies inside the
 * folder: a folder that holds a link is retried with the walk alone. A
 * link is removed as itself where the system allows that, and left in
 * place otherwise; nothing outside the folder is ever deleted. Closes this
 * process's hold on the folder first. */
void remove_target_directory(void);

/* Opens TargetDirectory without delete sharing and keeps the handle until
 * remove_target_directory: while a launcher process runs, its folder can
 * be neither renamed nor deleted by anyone, so a sweeping launcher sees it
 * as in use. Does nothing when this process holds its folder already (the
 * parent holds it from its creation); silent when the folder cannot be
 * opened. */
void hold_target_directory(void);

/* Makes `folder`, a handle on TargetDirectory without delete sharing, this
 * process's hold; a previous hold is closed. */
void hold_target_directory_handle(HANDLE folder);

/* This process's hold on its folder, or NULL. The handle stays owned by
 * the hold: not to be closed by the caller. */
HANDLE target_directory_hold(void);

/* Takes the hold out (NULL when there is none): the caller owns it now. */
HANDLE take_target_directory_hold(void);

/* From now on this process never removes TargetDirectory: it names a kept
 * folder that this start did not make or handed over (see
 * folder/kept_folder.h). Set before TargetDirectory takes that name. */
void keep_target_directory(void);

/* The exit code for a child the launcher has to terminate:
 * INTERRUPTED_CHILD_EXIT_CODE in the console launcher, else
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
