/* ******************************************************************
 * handover.h — the parent hands its folder to the child.
 *
 * The child loads the application from the folder the parent made and
 * holds, and from no other; it never picks a folder of its own from a
 * chosen template. Any difference ends the child with the load failure
 * before anything of the folder is loaded.
 ****************************************************************** */
#ifndef TOLBEK_FOLDER_HANDOVER_H
#define TOLBEK_FOLDER_HANDOVER_H

#include "folder/extraction_folder.h"

/* Parent, with folder->path final (held, or held from here on): publishes
 * the hold's identity (volume serial and file id) in
 * TOLBEK_ONEFILE_FOLDER_ID and, with `chosen_template` (the launcher
 * carries a template of its own), the folder's name in
 * TOLBEK_ONEFILE_TARGET. */
void publish_target_folder(ExtractionFolder* folder, bool chosen_template);

/* Child of a launcher with a chosen template, with folder->path
 * expanded from it (the kept folder F, or the per-run folder): takes the
 * parent's folder from TOLBEK_ONEFILE_TARGET when it is F itself, F's
 * private sibling "F~new-<parent id>-<random>", or the default per-run
 * folder in TEMP of this launch; ends with the load failure otherwise. */
void adopt_parent_folder(ExtractionFolder* folder);

/* Child: opens folder->path as itself (a link in its place is compared, not
 * followed) without delete sharing, as its hold, when it has the identity
 * TOLBEK_ONEFILE_FOLDER_ID names; ends with the load failure otherwise
 * (ERROR_FILE_INVALID for another folder). */
void verify_parent_folder(ExtractionFolder* folder);

#endif
