/* ******************************************************************
 * leftover_sweep.h — what killed launchers left: their folders beside
 * this start's own, and their splash feedback files in TEMP.
 *
 * A parent that is killed (or crashes, or loses power) never removes its
 * folder. Later parents remove such folders while they wait for their own
 * child. Finding the candidates only lists folders and looks at processes;
 * it opens no file or folder, so that a start with nothing to sweep (most
 * starts) pays for no more than that. Taking one over opens it. Failures
 * are silent; the record's stop flag ends any pass early.
 ****************************************************************** */
#ifndef TOLBEK_FOLDER_LEFTOVER_SWEEP_H
#define TOLBEK_FOLDER_LEFTOVER_SWEEP_H

#include "folder/swept_folder.h"

/* At most this many leftover folders are taken by one sweep. */
#define SWEEP_FOLDER_LIMIT 8
/* At most this many stale feedback files are tried by one sweep. */
#define SWEEP_FILE_LIMIT 32

enum LeftoverKind { LEFTOVER_FOLDER, LEFTOVER_FEEDBACK_FILE };

/* A candidate, valid during the call it is handed to. */
struct Leftover {
    LeftoverKind kind;
    SweptFolder* place;  /* the folder it lies in; place->found is its listing */
    const wchar_t* name; /* its name there */
};

/* Called with each candidate found, in listing order; returns whether to
 * go on finding candidates of that kind. */
typedef bool (*LeftoverVisit)(StaleSweep* sweep, const Leftover* leftover, void* context);

/* Hands to `visit` each entry directly in the folder that holds the plan's
 * folder that is listed as a folder and not a link, is neither this
 * start's own folder nor one this sweep moved aside, whose maker may no
 * longer run (by the id in its name: maker_may_run, leftover_sweep.cpp),
 * and whose name has an exact form (folder/sweep_names.h): beside a
 * per-run folder "Morvane9K_..." and the chosen per-run template's own
 * form (chosen_form_of_own_folder) when that holds a {PID} and some fixed
 * text; beside a kept folder F only the form of F's siblings, never
 * "Morvane9K_...", since F's parent may be any folder. Opens nothing. */
void find_leftover_folders(StaleSweep* sweep, LeftoverVisit visit, void* context);

/* Hands to `visit` each splash feedback file in the plan's TEMP whose name
 * has the exact form, with an id that is not this process's own and whose
 * maker no longer runs (as above), listed as a file and not a link. Opens
 * nothing. */
void find_stale_feedback_files(StaleSweep* sweep, LeftoverVisit visit, void* context);

/* Whether the two finds above would hand anything over. */
bool leftovers_found(StaleSweep* sweep);

/* Finds the leftover folders and takes each over (take_folder,
 * folder/swept_folder.h), up to SWEEP_FOLDER_LIMIT taken. */
void take_leftover_folders(StaleSweep* sweep);

/* Finds the stale feedback files and deletes each through a handle that
 * opened it as itself, when that shows a file and not a link, named at
 * its place, so a link of that name deletes nothing else; a read-only one
 * stays. Up to SWEEP_FILE_LIMIT tried. */
void take_stale_feedback_files(StaleSweep* sweep);

#endif
