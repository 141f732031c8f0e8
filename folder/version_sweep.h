/* ******************************************************************
 * version_sweep.h — older versions beside the kept folder
 * (--keep-versions).
 *
 * A start that runs from the kept folder F itself, with keep_versions N
 * set, removes the kept folders of the same application's other payloads
 * beside F, oldest first by the completion time in their markers (file
 * times change with a copy), until at most N remain, F included. Finding
 * them opens each to read its marker and takes nothing; taking them moves
 * each aside (folder/swept_folder.h). Failures are silent.
 ****************************************************************** */
#ifndef TOLBEK_FOLDER_VERSION_SWEEP_H
#define TOLBEK_FOLDER_VERSION_SWEEP_H

#include <windows.h>
#include <stdint.h>

#include "folder/swept_folder.h"

/* At most this many folders of other versions are looked at by one start. */
#define VERSION_CANDIDATE_LIMIT 64

struct OlderVersion {
    wchar_t name[MAX_PATH];
    uint64_t completed; /* the FILETIME count its marker records */
};

/* The versions pass over F's parent. */
struct OlderVersions {
    SweptFolder* place;                 /* F's parent, F the own name */
    wchar_t form[PATH_BUFFER_CAPACITY]; /* F's last component with version slots */
    OlderVersion found[VERSION_CANDIDATE_LIMIT];
    int count;
};

/* A new pass when the plan calls for one: keep_versions set, the start
 * runs from F itself, and the chosen template's last component has a form
 * with version slots that F's name has. NULL otherwise (or without
 * memory). End it with older_versions_end. */
OlderVersions* older_versions_begin(const StaleSweep* sweep);

/* Fills versions->found with the other versions beside F, oldest
 * completion first (ties by name): a name of the pass's form other than
 * F's, listed as a folder and not a link, that opens as itself, is named
 * at its place, is a plain folder, private (folder_is_private), with a
 * whole marker (common/marker.h; a plain file, opened as itself) that
 * names this application and another payload. */
void find_older_versions(StaleSweep* sweep, OlderVersions* versions);

/* Takes the candidates found over (take_folder, checked again as the same
 * version by its completion time), in their order, until at most
 * keep_versions remain, F included; one that a running launcher or
 * application holds stays and counts among those that remain. The stop
 * flag ends only the walk of a folder moved aside. Returns how many were
 * taken. */
int take_older_versions(StaleSweep* sweep, OlderVersions* versions);

void older_versions_end(OlderVersions* versions);

#endif
