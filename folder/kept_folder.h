/* ******************************************************************
 * kept_folder.h — an extraction folder that later starts reuse.
 *
 * A template that names no per-run value ({PID}, {TIME}, {TIME_US},
 * {RANDOM}) gives every start the same folder F. The parent skips the
 * extraction when F, owned by this user, holds a complete extraction of
 * exactly this payload: its marker MARKER_FILE_NAME_WIDE (common/marker.h),
 * written last, names the payload's identity (from the launcher's
 * settings), the application it belongs to and when it was completed,
 * and lists every entry with its size, and every listed file is there
 * with that size. Otherwise the parent extracts into a private sibling P
 * ("F~new-<pid>-<random>"), writes the marker into it and renames P to F
 * in one step. A start that loses that race uses the winner's F when it
 * is complete and removes P; a stale F is renamed aside
 * ("F~old-<pid>-<random>") and removed, unless a running launcher holds it
 * (then P is used for this start only, removed at exit as a per-run
 * folder is). F is never removed by the launcher.
 ****************************************************************** */
#ifndef TOLBEK_FOLDER_KEPT_FOLDER_H
#define TOLBEK_FOLDER_KEPT_FOLDER_H

#include <stddef.h>

#include "common/marker.h"
#include "folder/extraction_folder.h"

/* Sets the identity this launcher's payload has (NULL reads as all zeros),
 * and, from its template as packed with the company and product texts,
 * the application the payload belongs to (common/marker.h). */
void kept_set_identity(ExtractionFolder* folder, const unsigned char* identity, const wchar_t* target_template);

/* Parent, with folder->path = F expanded and final. True when F can be
 * used as it is: the path stays F, which is held for this process's life
 * and never removed. False when the payload must be extracted: the path is
 * then P, which the extraction creates new, or, when F's chain is not
 * trusted (chosen_folder_chain_trusted), the per-run folder in TEMP, and
 * folder->kept_path is empty. */
bool kept_folder_prepare(ExtractionFolder* folder);

/* Parent, after a complete extraction into P: writes the marker and puts
 * P in place as described above. A marker that cannot be written ends the
 * process with the unpack failure. Nothing for a per-run folder. */
void kept_folder_place(ExtractionFolder* folder);

/* Reads the whole marker file below `folder`, opened as itself, when it
 * holds 1 to MARKER_MAX_SIZE bytes and, with `plain_only`, is no reparse
 * point; NULL otherwise, also when its path does not fit. Release with
 * free(). */
unsigned char* read_kept_marker(const wchar_t* folder, size_t* size, bool plain_only);

#endif
