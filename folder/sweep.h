/* ******************************************************************
 * sweep.h — removing the folders that killed launchers left in TEMP.
 ****************************************************************** */
#ifndef TOLBEK_FOLDER_SWEEP_H
#define TOLBEK_FOLDER_SWEEP_H

#include <windows.h>
#include <atomic>

/* At most this many stale folders are removed by one launch. */
#define SWEEP_FOLDER_LIMIT 8
/* At most this many stale feedback files are tried by one launch. */
#define SWEEP_FILE_LIMIT 32
/* How long the end of supervision waits for the sweeping thread to stop
 * (it stops between two entries; what it has moved aside and not yet
 * removed is swept by a later launch). */
#define SWEEP_STOP_WAIT_MS 1000

/* Whether `name` has exactly the form of a launcher's folder,
 * "Morvane9K_<process id>_<six digits>" (the id in decimal, no leading
 * zero, at most 4294967295); the id goes to *process_id. */
bool parse_launcher_folder_name(const wchar_t* name, DWORD* process_id);

/* Whether `name` has exactly the form of a splash feedback file,
 * "onefile_<process id>_splash_feedback.tmp" (the id as above); the id
 * goes to *process_id. */
bool parse_feedback_file_name(const wchar_t* name, DWORD* process_id);

/* Whether `name` has exactly the form of a sibling that a start of the
 * kept folder named `kept` made beside it (folder/kept_folder.h):
 * "<kept>~new-<process id>-<random>" (a private extraction folder) or
 * "<kept>~old-<process id>-<random>" (a stale kept folder moved aside),
 * the id as above and the random part 11 characters of
 * paths/random_name.h; the id goes to *process_id. */
bool parse_kept_sibling_name(const wchar_t* name, const wchar_t* kept, DWORD* process_id);

/* Removes stale launcher folders from the folder that holds
 * TargetDirectory (for a per-run folder, by default the expanded TEMP).
 * A folder is removed only when all of these hold:
 *   - it lies directly in that folder, its name has the exact form above:
 *     for a per-run folder "Morvane9K_...", for a start of a kept folder
 *     only the form of that folder's siblings (a start killed while it
 *     extracted beside the kept folder, or while it removed a stale one
 *     moved aside, left them), and it is a folder, not a link;
 *   - no running process that may have made it has the id in its name
 *     (whatever that process runs: a launcher of another application is a
 *     launcher too, and an id that cannot be checked counts as running).
 *     Ids are reused: a process created after the folder was made did not
 *     make it, and this process's own id in a name that it did not give
 *     was left by an earlier process with that id;
 *   - it can be opened as itself for deletion, that is no running
 *     launcher process holds it (see hold_target_directory), and the system
 *     names the opened object at that place;
 *   - it can be renamed through that handle, in one step, to a private
 *     name in the same folder: "Morvane9K_<this process's id>_<digits>",
 *     or beside a kept folder "<kept>~old-<this process's id>-<random>",
 *     which no other launch touches while this process runs and which a
 *     later launch sweeps if this one ends before it is removed.
 * The renamed folder is removed with the link-safe walk only.
 * Then it deletes the stale splash feedback files in TEMP (GetTempPathW):
 * exact name form, a process id other than its own that no running process
 * created before the file has, a file and not a link, opened as itself and named at its place. A
 * read-only one stays. Failures are silent. `stop`, when not NULL, ends
 * the work early. */
void sweep_stale_folders(const std::atomic<bool>* stop);

/* The launcher's chosen template as packed (NULL: the default one) and the
 * number of versions a start of its kept folder keeps (0: all). With
 * them the sweep also takes, beside a per-run folder, the folders of the
 * chosen template's own form (paths/template_form.h: its last component
 * holding a {PID} and fixed text; the slot values in their exact forms),
 * under the conditions above; and beside the kept folder F that this
 * start runs from, it removes the kept folders of the same application's
 * other payloads, oldest first by the completion time in their markers,
 * until at most `keep_versions` remain, F included. Such a folder is
 * taken only when all of these hold:
 *   - its name has the form of F's last component with other version
 *     values, and it lies directly beside F;
 *   - it is a folder, not a link, owned by the user and private
 *     (folder/folder_trust.h);
 *   - its marker is whole (common/marker.h), names this application and
 *     another payload;
 *   - it can be opened as itself for deletion (no running launcher or
 *     application holds it: one that does stays, and counts among the
 *     ones that remain), named at its place, checked again through that
 *     handle, which shares no deletion, and renamed through it to
 *     "<F>~old-<this process's id>-<random>".
 * This pass waits for the child's hand-off (launcher/child_ready.h); the
 * renamed folder is removed with the link-safe walk, which alone stops
 * with the child. */
void sweep_set_template(const wchar_t* chosen_template, uint32_t keep_versions);

/* The parent, once its child runs: lists what a sweep would look at
 * (opening nothing) and, when that finds a candidate or older versions
 * may go, sweeps on a thread of its own, so that neither the start nor
 * the wait for the child is delayed by the removals. */
void start_stale_sweep(void);

/* Asks the sweeping thread to stop and waits for it up to
 * SWEEP_STOP_WAIT_MS. */
void finish_stale_sweep(void);

#endif
