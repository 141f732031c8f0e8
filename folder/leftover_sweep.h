/* ******************************************************************
 * leftover_sweep.h — what killed launchers left: their folders beside
 * this start's own, and their splash feedback files in TEMP.
 *
 * A parent that is killed (or crashes, or loses power) never removes its
 * folder. Later parents remove such folders while they wait for their own
 * child. Finding the candidates only lists folders and looks at processes;
 * it opens no file or folder, so that a start with nothing to sweep (most
 * starts) pays for no more than that. Taking one over opens it.
 *
 * A folder is a candidate (find_leftover_folders) only when all of these
 * hold:
 *   - it lies directly in the folder that holds the plan's folder, its
 *     name has an exact form (folder/sweep_names.h): beside a per-run
 *     folder "Morvane9K_...", and, with a chosen per-run template, the
 *     template's own form (chosen_form_of_own_folder: the last component
 *     holding a {PID} and some fixed text, the slot values in their exact
 *     forms; a name of per-run values alone could be anybody's); beside a
 *     kept folder F only the form of F's siblings (a start killed while it
 *     extracted beside F, or while it removed a stale F moved aside, left
 *     them), never "Morvane9K_...", since F's parent may be any folder;
 *     and it is listed as a folder, not a link;
 *   - it is not this start's own folder, nor one this sweep moved aside;
 *   - no running process that may have made it has the id in its name
 *     (whatever that process runs: a launcher of another application is a
 *     launcher too, and an id that cannot be checked counts as running).
 *     Ids are reused: a process created after the folder was made did not
 *     make it, and this process's own id in a name that it did not give
 *     was left by an earlier process with that id.
 * It is taken (take_leftover) when it can be opened as itself for
 * deletion, that is no running launcher process holds it (see
 * folder/extraction_folder.h, the hold), the system names the opened object at that
 * place, and it can be renamed through that handle to a private name
 * (folder/swept_folder.h, take_folder); it is then removed with the
 * link-safe walk only.
 *
 * A splash feedback file in TEMP is a candidate
 * (find_stale_feedback_files) when its name has the exact form, the id in
 * it is not this process's own and no running process created before the
 * file has it, and it is listed as a file and not a link. It is taken
 * (deleted) through a handle that opened it as itself, when that shows a
 * file and not a link, named at its place, so a link of that name deletes
 * nothing else. A read-only one stays.
 *
 * Failures are silent. The record's stop flag ends any pass early.
 ****************************************************************** */
#ifndef TOLBEK_FOLDER_LEFTOVER_SWEEP_H
#define TOLBEK_FOLDER_LEFTOVER_SWEEP_H

#include "folder/sweep.h"
#include "folder/swept_folder.h"

/* At most this many leftover folders are taken by one sweep. */
#define SWEEP_FOLDER_LIMIT 8
/* At most this many stale feedback files are tried by one sweep. */
#define SWEEP_FILE_LIMIT 32

enum LeftoverKind { LEFTOVER_FOLDER, LEFTOVER_FEEDBACK_FILE };

/* A candidate, valid during the call it is handed to. */
struct Leftover {
    LeftoverKind kind;
    SweptFolder* place;   /* the folder it lies in; place->found is its listing */
    const wchar_t* name;  /* its name there */
    const wchar_t* aside; /* a folder's private name goes beside the kept
                           * folder of this name; NULL: among per-run folders */
};

/* Called with each candidate found, in listing order; returns whether to
 * go on finding candidates of that kind. */
typedef bool (*LeftoverVisit)(StaleSweep* sweep, const Leftover* leftover, void* context);

/* Finds the leftover folders beside the plan's folder, as above, and hands
 * each to `visit`. Opens nothing. */
void find_leftover_folders(StaleSweep* sweep, LeftoverVisit visit, void* context);

/* Finds the stale feedback files in the plan's TEMP, as above, and hands
 * each to `visit`. Opens nothing. */
void find_stale_feedback_files(StaleSweep* sweep, LeftoverVisit visit, void* context);

/* Whether the two finds above would hand anything over. */
bool leftovers_found(StaleSweep* sweep);

/* Takes the candidate over as above: a folder is moved aside and removed,
 * a feedback file deleted; whether that was done. */
bool take_leftover(StaleSweep* sweep, const Leftover* leftover);

/* Finds the leftover folders and takes them, up to SWEEP_FOLDER_LIMIT
 * taken. */
void take_leftover_folders(StaleSweep* sweep);

/* Finds the stale feedback files and takes them, up to SWEEP_FILE_LIMIT
 * tried. */
void take_stale_feedback_files(StaleSweep* sweep);

#endif
