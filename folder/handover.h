/* ******************************************************************
 * folder_handover.h — the parent hands its folder to the child.
 *
 * The child loads the application from the folder the parent made and
 * holds, and from no other: the parent publishes the folder's identity
 * (volume serial and file id of the handle it holds) in
 * TOLBEK_ONEFILE_FOLDER_ID, and, for a launcher with a chosen template,
 * the folder's name in TOLBEK_ONEFILE_TARGET. The child never picks a
 * folder of its own from a chosen template: it takes the parent's, checks
 * that the name has a form a parent of this launch gives, opens the
 * folder as itself without delete sharing (its hold) and compares the
 * identity. Any difference ends the child with the load failure before
 * anything of the folder is loaded.
 ****************************************************************** */
#ifndef TOLBEK_FOLDER_HANDOVER_H
#define TOLBEK_FOLDER_HANDOVER_H

#include "folder/extraction_folder.h"

/* Parent, with folder->path final (held, or held from here on): publishes
 * the folder for the child; `chosen_template` when the launcher carries a
 * template of its own. */
void publish_target_folder(ExtractionFolder* folder, bool chosen_template);

/* Child of a launcher with a chosen template, with folder->path
 * expanded from it (the kept folder F, or the per-run folder): takes the
 * parent's folder from TOLBEK_ONEFILE_TARGET when it is F itself, F's
 * private sibling "F~new-<parent id>-<random>", or the default per-run
 * folder in TEMP of this launch; ends with the load failure otherwise. */
void adopt_parent_folder(ExtractionFolder* folder);

/* Child: holds folder->path and checks that it is the parent's folder;
 * ends with the load failure otherwise. */
void verify_parent_folder(ExtractionFolder* folder);

#endif
