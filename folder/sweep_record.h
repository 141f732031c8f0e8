/* ******************************************************************
 * sweep_record.h — the record one start's sweep works from (folder/sweep.h).
 *
 * The parent fills the plan with plain values before the sweep starts;
 * the sweep reads no launcher state of its own. A test fills one for a
 * folder of its own and runs the passes in-process. Apart from the
 * thread's header, so that the passes it runs include the record and not
 * the thread that includes them.
 ****************************************************************** */
#ifndef TOLBEK_FOLDER_SWEEP_RECORD_H
#define TOLBEK_FOLDER_SWEEP_RECORD_H

#include <windows.h>
#include <stdint.h>
#include <atomic>

#include "common/marker.h"
#include "paths/path_buffer.h"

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

#endif
