/* ******************************************************************
 * folder_chain.cpp — judging a chosen folder's ancestors, and the fall
 * back to TEMP.
 ****************************************************************** */
#include "folder/folder_chain.h"

#include "folder/folder_trust.h"
#include "launcher/fatal.h"
#include "paths/own_path.h"
#include "paths/path_buffer.h"
#include "paths/template.h"

bool default_per_run_folder(wchar_t* out)
{
    if (!expand_template(out, TARGET_DIRECTORY_TEMPLATE, PATH_BUFFER_CAPACITY)) return false;
    normalise_directory(out);
    return true;
}

/* folder->path becomes the per-run folder in TEMP that the default
 * template names; nothing above it is judged. */
static void run_from_temp_instead(ExtractionFolder* folder)
{
    folder->judged_length = 0;
    if (!default_per_run_folder(folder->path)) fatal_expand_failure(TARGET_DIRECTORY_TEMPLATE);
}

bool chosen_folder_chain_trusted(ExtractionFolder* folder)
{
    size_t existing = 0;
    if (!ancestor_chain_is_private(folder->path, &existing, NULL)) {
        run_from_temp_instead(folder);
        return false;
    }
    folder->judged_length = existing;
    return true;
}
