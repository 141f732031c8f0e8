/* ******************************************************************
 * version_sweep.h — older versions beside the kept folder
 * (--keep-versions).
 *
 * A start that runs from the kept folder F itself, with keep_versions N
 * set, removes the kept folders of the same application's other payloads
 * beside F, oldest first by the completion time in their markers (file
 * times change with a copy), until at most N remain, F included.
 *
 * A folder is a candidate (find_older_versions) only when all of these
 * hold:
 *   - its name has the form of F's last component with other version
 *     values (the chosen template's form for the version tokens,
 *     folder/sweep_names.h, chosen_form_of_own_folder), it is not F, and
 *     it lies directly beside F;
 *   - it is listed as a folder and not a link, opens as itself (sharing
 *     everything: a running launcher's hold shares reading), is named at
 *     its place, is a folder and not a link, owned by the user and private
 *     (folder/folder_trust.h);
 *   - its marker (opened as itself, a plain file) is whole
 *     (common/marker.h), names this application and another payload.
 * It is taken (take_older_versions) when it can be opened as itself for
 * deletion without delete sharing (no running launcher or application
 * holds it: one that does stays, and counts among the ones that remain),
 * is named at its place, checked again through that handle (the same
 * version, by its completion time), and renamed through it to
 * "<F>~old-<this process's id>-<random>" (folder/swept_folder.h); it is
 * then removed with the link-safe walk. Choosing and renaming are not
 * stopped by the record's stop flag; only the walk is, and a later start
 * of F sweeps what it left. Failures are silent.
 ****************************************************************** */
#ifndef TOLBEK_FOLDER_VERSION_SWEEP_H
#define TOLBEK_FOLDER_VERSION_SWEEP_H

#include <windows.h>
#include <stdint.h>

#include "folder/sweep.h"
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

/* Fills versions->found with the candidates, oldest completion first
 * (ties by name). */
void find_older_versions(StaleSweep* sweep, OlderVersions* versions);

/* Takes the candidates found, in their order, until at most keep_versions
 * remain, F included; returns how many were taken. */
int take_older_versions(StaleSweep* sweep, OlderVersions* versions);

void older_versions_end(OlderVersions* versions);

#endif
