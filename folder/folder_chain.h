/* ******************************************************************
 * folder_chain.h — the folders above a chosen extraction folder.
 *
 * Everything after the checks reaches the extraction folder by its path:
 * the child's load, the application's later loads by name, the program's
 * start, the retirement of a stale kept folder. A path leads to the folder
 * that was checked only while nobody else can change a folder above it.
 * So a chosen template, per-run or kept, is used only when every existing
 * ancestor is trusted (folder/folder_trust.h: a plain folder, no link, that
 * only the user and the system may rename or re-permission); otherwise the
 * start runs from a per-run folder in TEMP, named and handled as the
 * default one. The missing levels are then made new, and a level that
 * somebody made meanwhile is refused (folder_make). The default
 * template's folder in TEMP is not judged: TEMP is the user's own.
 ****************************************************************** */
#ifndef TOLBEK_FOLDER_FOLDER_CHAIN_H
#define TOLBEK_FOLDER_FOLDER_CHAIN_H

#include "folder/extraction_folder.h"

/* Parent, with folder->path expanded from a chosen template and final:
 * true when its chain is trusted, as above, and the record knows which
 * levels it judged. False when it is not, and folder->path is then the
 * per-run folder in TEMP. */
bool chosen_folder_chain_trusted(ExtractionFolder* folder);

/* The default template's per-run folder in TEMP, absolute, into the
 * PathBuffer `out`; false when the template does not expand. */
bool default_per_run_folder(wchar_t* out);

#endif
