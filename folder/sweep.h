/* ******************************************************************
 * sweep.h — the parent's sweep of what killed launchers left, on a
 * thread of its own while its child runs.
 *
 * Two passes over the record's plan (folder/swept_folder.h): the older
 * versions beside a kept folder (folder/version_sweep.h), after the
 * child's hand-off (launcher/child_ready.h), then the leftover folders
 * beside this start's own folder and the stale splash feedback files in
 * TEMP (folder/leftover_sweep.h).
 ****************************************************************** */
#ifndef TOLBEK_FOLDER_SWEEP_H
#define TOLBEK_FOLDER_SWEEP_H

#include <stdint.h>

#include "folder/extraction_folder.h"
#include "folder/swept_folder.h"

/* How long the end of supervision waits for the sweeping thread to stop
 * (it stops between two entries; what it has moved aside and not yet
 * removed is swept by a later launch). */
#define SWEEP_STOP_WAIT_MS 1000

/* Fills `plan` (folder/swept_folder.h) for a parent whose extraction folder `folder` is
 * final, with the launcher's chosen template as packed and the versions a
 * start of its kept folder keeps. */
void plan_stale_sweep(SweepPlan* plan, const ExtractionFolder* folder, const wchar_t* chosen_template,
                      uint32_t keep_versions);

/* Both passes on the calling thread, in the order above; the feedback
 * files only when the stop flag is not set by then. */
void run_stale_sweep(StaleSweep* sweep);

/* The parent, once its child runs, with the plan filled: finds what the
 * leftover pass would take (opening nothing) and, when that finds a
 * candidate or older versions may go (keep_versions set), runs the sweep
 * on a thread of its own at the lowest priority, so that neither the
 * start nor the wait for the child is delayed by the removals. Does
 * nothing when the record's thread runs already. */
void start_stale_sweep(StaleSweep* sweep);

/* Sets the stop flag, ends the versions pass's wait for the hand-off and
 * waits for the sweeping thread up to SWEEP_STOP_WAIT_MS. A thread that
 * has not stopped by then goes on with the record until the process
 * ends: the record must live as long as the process. */
void finish_stale_sweep(StaleSweep* sweep);

#endif
