/* ******************************************************************
 * kept_folder.h — an extraction folder that later starts reuse.
 *
 * A template that names no per-run value ({PID}, {TIME}, {TIME_US},
 * {RANDOM}) gives every start the same folder F. The parent skips the
 * extraction when F, owned by this user, holds a complete extraction of
 * exactly this payload: its marker KEPT_MARKER_NAME (common/marker.h),
 * written last, names the payload's identity (from the launcher's
 * settings), the application it belongs to and when it was completed,
 * and lists every entry with its size, and every listed file is there with that
 * size. Otherwise the parent extracts into a private sibling P
 * ("F~new-<pid>-<random>"), writes the marker into it and renames P to F
 * in one step. A start that loses that race uses the winner's F when it
 * is complete and removes P; a stale F is renamed aside
 * ("F~old-<pid>-<random>") and removed, unless a running launcher holds it
 * (then P is used for this start only, removed at exit as a per-run
 * folder is, and the child learns it from TOLBEK_ONEFILE_TARGET). F is
 * never removed by the launcher.
 ****************************************************************** */
#ifndef TOLBEK_FOLDER_KEPT_FOLDER_H
#define TOLBEK_FOLDER_KEPT_FOLDER_H

#include <stddef.h>
#include <stdint.h>

#include "common/marker.h"

/* The marker's name inside the folder. */
#define KEPT_MARKER_NAME MARKER_FILE_NAME_WIDE
/* Bytes of the payload identity (the settings record). */
#define KEPT_IDENTITY_SIZE 16
/* Larger markers are taken as damaged. */
#define KEPT_MARKER_MAX_SIZE (64u << 20)

/* The identity this launcher's payload has (NULL reads as all zeros), and
 * its template as packed, which with the company and product texts names
 * the application the payload belongs to (common/marker.h). */
void kept_set_identity(const unsigned char* identity, const wchar_t* target_template);

/* The payload identity and the application identity set above. */
void kept_own_facts(unsigned char identity[KEPT_IDENTITY_SIZE], uint64_t* application);

/* Parent: whether this start runs from the kept folder F itself (not from
 * a private sibling it fell back to). */
bool running_from_kept_folder(void);

/* Parent, with TargetDirectory = F expanded and final. True when F can be
 * used as it is: TargetDirectory stays F, and F is held for this
 * process's life. False when the payload must be extracted: TargetDirectory
 * is then P, which extraction creates new. */
bool kept_folder_prepare(void);

/* Called by the entry walk for every file written, with its name relative
 * to the folder; does nothing unless an extraction into P is under way. */
void kept_note_entry(const wchar_t* name, size_t length, uint64_t size);

/* Parent, after a complete extraction into P: writes the marker and puts
 * P in place as described above. A marker that cannot be written ends
 * the process with the unpack failure. */
void kept_folder_place(void);

/* Parent: the kept folder F this start prepared, or NULL when its folder
 * is a per-run one. */
const wchar_t* kept_folder_path(void);

/* Parent, once kept_folder_prepare found F complete: the first file
 * F's marker lists, which is the payload's first entry (a start of this
 * very payload wrote the list in the order it extracted), when that name
 * lies at the top of F. False otherwise. */
bool kept_first_listed_name(const wchar_t** name, size_t* length);

/* Whether `marker` (bytes of a marker file) vouches for the files below
 * `folder` for `identity`. Exposed for the tests. */
bool kept_marker_matches(const wchar_t* folder, const unsigned char* marker, size_t size,
                               const unsigned char* identity);

#endif
