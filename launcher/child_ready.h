/* ******************************************************************
 * child_ready.h — the parent learns when its child hands off to the
 * application, so that heavy housekeeping waits until the start is over.
 *
 * The parent makes a manual-reset event named after its own process id
 * ("Local\TolbekOnefileReady-<id>") before it starts the child; the child
 * sets it right before it calls run_code. Whoever else sets it or holds
 * the name only moves the housekeeping earlier: a name that exists
 * already is not waited for.
 ****************************************************************** */
#ifndef TOLBEK_LAUNCHER_CHILD_READY_H
#define TOLBEK_LAUNCHER_CHILD_READY_H

#include <windows.h>

/* The longest wait for the child's hand-off before housekeeping starts
 * anyway (a child that never gets there is ended by its own failure). */
#define CHILD_READY_WAIT_MS 3000

/* Parent, before the child starts: makes the event. Failures are silent. */
void child_ready_prepare(void);

/* Child, right before run_code: sets its parent's event if there is one. */
void child_ready_signal(void);

/* Parent, on a housekeeping thread: waits until the child has handed off,
 * the event was released, or CHILD_READY_WAIT_MS passed. */
void child_ready_wait(void);

/* Parent, once the child has ended: ends every wait at once. */
void child_ready_release(void);

#endif
