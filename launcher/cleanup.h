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
/* Pause between two delete attempts, and how many repeats follow the first. */
#define DELETE_RETRY_PAUSE_MS 100
#define DELETE_RETRY_COUNT 20

/* Stops the child if one is registered (up to 5 s grace, then terminate),
 * then removes TargetDirectory if extraction has started. Reports nothing,
 * never ends the process; safe on any thread, any number of times. */
void run_cleanup(void);

/* Deletes TargetDirectory recursively: up to 21 attempts, 100 ms apart,
 * while it still exists as a directory. Each attempt removes the tree with
 * the link-safe walk (launcher/remove_tree.h) and hands what is left to the
 * shell's delete only when the walk saw that all of it lies inside the
 * folder: a folder that holds a link is retried with the walk alone. A
 * link is removed as itself where the system allows that, and left in
 * place otherwise; nothing outside the folder is ever deleted. Closes this
 * process's hold on the folder first. */
void remove_target_directory(void);

/* Opens TargetDirectory without delete sharing and keeps the handle until
 * remove_target_directory: while a launcher process runs, its folder can
 * be neither renamed nor deleted by anyone, so a sweeping launcher sees it
 * as in use. Silent when the folder cannot be opened. */
void hold_target_directory(void);

/* Console control handler of the parent: runs the clean-up for interrupt,
 * break, close, log-off and shutdown; returns FALSE in every case so the
 * system's next handler (by default: end the process) runs. */
BOOL WINAPI console_control_handler(DWORD event_type);

#endif
