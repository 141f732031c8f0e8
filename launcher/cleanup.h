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
 * while it still exists as a directory. */
void remove_target_directory(void);

/* Console control handler of the parent: runs the clean-up for interrupt,
 * break, close, log-off and shutdown; returns FALSE in every case so the
 * system's next handler (by default: end the process) runs. */
BOOL WINAPI console_control_handler(DWORD event_type);

#endif
