/* ******************************************************************
 * sweep.h — the parent's sweep of what killed launchers left, on a
 * thread of its own while its child runs, and the record it works from.
 *
 * The sweep has two passes over the record's plan: the older versions
 * beside a kept folder (folder/version_sweep.h), which waits for the
 * child's hand-off (launcher/child_ready.h), then the leftover folders
 * beside this start's own folder and the stale splash feedback files in
 * TEMP (folder/leftover_sweep.h). The parent fills the plan with plain
 * values before the sweep starts; the sweep reads no launcher state of
 * its own. A test fills one for a folder of its own and runs the passes
 * in-process.
 ****************************************************************** */
#ifndef TOLBEK_FOLDER_SWEEP_H
#define TOLBEK_FOLDER_SWEEP_H

#include <windows.h>
#include <stdint.h>
#include <atomic>

#include "common/marker.h"
#include "folder/extraction_folder.h"
#include "paths/path_buffer.h"

/* How long the end of supervision waits for the sweeping thread to stop
 * (it stops between two entries; what it has moved aside and not yet
 * removed is swept by a later launch). */
#define SWEEP_STOP_WAIT_MS 1000
/* Private names of folders one sweep moved aside that it remembers, so
 * that a listing that meets one again (its removal stopped or failed)
 * leaves it; beyond this many, one may be tried once more. */
#define SWEEP_MOVED_NAME_RECORD 16

struct SweepPlan {
    /* This start's extraction folder, absolute. Its parent folder is the
     * one swept; its last component is this start's own name there, which
     * is never taken. Empty: no folder is swept. */
    wchar_t folder[PATH_BUFFER_CAPACITY];
    /* The kept folder F's last component when this start's folder is F or
     * a sibling of F it fell back to (folder/kept_folder.h); empty when
     * the folder is a per-run one. */
    wchar_t kept_name[PATH_BUFFER_CAPACITY];
    /* The folder that holds the splash feedback files: TEMP, as
     * GetTempPathW gives it. Empty: none is swept. */
    wchar_t temp[PATH_BUFFER_CAPACITY];
    /* The launcher's chosen template as packed; NULL for the default one. */
    const wchar_t* chosen_template;
    /* The number of versions a start of the kept folder keeps; 0: all. */
    uint32_t keep_versions;
    /* Whether this start runs from the kept folder F itself (not from a
     * private sibling it fell back to). */
    bool runs_from_kept_folder;
    /* This launcher's payload identity and the application it belongs to
     * (common/marker.h). */
    unsigned char payload[MARKER_IDENTITY_SIZE];
    uint64_t application;
};

/* The private names a sweep gave, as FNV-1a hashes of their code units. */
struct MovedNames {
    uint64_t hashes[SWEEP_MOVED_NAME_RECORD];
    int count;
};

/* One start's sweep: its plan, what it moved aside, and the thread that
 * runs it. A record starts zeroed. */
struct StaleSweep {
    SweepPlan plan;
    MovedNames moved;
    HANDLE thread;
    /* Set to end the sweep early: looked at between entries. */
    std::atomic<bool> stop;
};

/* Fills `plan`, as above, for a parent whose extraction folder `folder` is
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
