/* ******************************************************************
 * sweep.cpp — when the sweep runs, and on which thread.
 ****************************************************************** */
#include "folder/sweep.h"

#include <windows.h>
#include <string.h>
#include <wchar.h>

#include "folder/leftover_sweep.h"
#include "folder/version_sweep.h"
#include "launcher/child_ready.h"
#include "paths/path_buffer.h"

void plan_stale_sweep(SweepPlan* plan, const ExtractionFolder* folder, const wchar_t* chosen_template,
                      uint32_t keep_versions)
{
    path_copy(plan->folder, PATH_BUFFER_CAPACITY, folder->path);
    plan->kept_name[0] = L'\0';
    const wchar_t* kept_name = wcsrchr(folder->kept_path, L'\\');
    if (kept_name != NULL && kept_name[1] != L'\0') {
        path_copy(plan->kept_name, PATH_BUFFER_CAPACITY, kept_name + 1);
    } else if (folder->kept_path[0] != L'\0') {
        /* A kept folder's start sweeps only beside it: without its name,
         * no folder at all. */
        plan->folder[0] = L'\0';
    }
    DWORD temp_length = GetTempPathW(PATH_BUFFER_CAPACITY, plan->temp);
    if (temp_length == 0 || temp_length >= PATH_BUFFER_CAPACITY) plan->temp[0] = L'\0';
    plan->chosen_template = chosen_template;
    plan->keep_versions = keep_versions;
    plan->runs_from_kept_folder = folder->kept.load();
    memcpy(plan->payload, folder->payload_identity, sizeof(plan->payload));
    plan->application = folder->application;
}

/* The leftover pass also takes an older version that an earlier start
 * moved aside and could not finish removing. */
void run_stale_sweep(StaleSweep* sweep)
{
    OlderVersions* versions = older_versions_begin(sweep);
    if (versions != NULL) {
        /* Thousands of files go: not while the child starts, which they
         * would slow down on two cores. Choosing and renaming go on when
         * the child has ended by then (they are quick, and a short-lived
         * application would otherwise never see its older versions go);
         * only the walk stops, and a later start of F finishes it. */
        child_ready_wait();
        find_older_versions(sweep, versions);
        take_older_versions(sweep, versions);
        older_versions_end(versions);
    }
    take_leftover_folders(sweep);
    if (!sweep->stop.load()) take_stale_feedback_files(sweep);
}

static DWORD WINAPI sweep_thread(LPVOID parameter)
{
    run_stale_sweep((StaleSweep*)parameter);
    return 0;
}

void start_stale_sweep(StaleSweep* sweep)
{
    if (sweep->thread != NULL) return;
    sweep->stop.store(false);
    /* Most starts find nothing to sweep, and a thread is the larger part
     * of a sweep's cost to the starting application: under Wine about a
     * millisecond of a later start from a kept folder. */
    if (sweep->plan.keep_versions == 0 && !leftovers_found(sweep)) return;
    sweep->thread = CreateThread(NULL, 0, sweep_thread, sweep, CREATE_SUSPENDED, NULL);
    if (sweep->thread == NULL) return;
    SetThreadPriority(sweep->thread, THREAD_PRIORITY_LOWEST);
    ResumeThread(sweep->thread);
}

void finish_stale_sweep(StaleSweep* sweep)
{
    if (sweep->thread == NULL) return;
    sweep->stop.store(true);
    child_ready_release();
    WaitForSingleObject(sweep->thread, SWEEP_STOP_WAIT_MS);
    CloseHandle(sweep->thread);
    sweep->thread = NULL;
}
