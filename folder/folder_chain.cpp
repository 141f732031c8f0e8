/* ******************************************************************
 * folder_chain.cpp — judging a chosen folder's ancestors, and the fall
 * back to TEMP.
 ****************************************************************** */
#include "folder/folder_chain.h"

#include "launcher/fatal.h"
#include "launcher/state.h"
#include "paths/own_path.h"
#include "paths/path_buffer.h"
#include "paths/template.h"
#include "payload/extract.h"
#include "folder/folder_trust.h"

void run_from_temp_instead(void)
{
    expect_missing_ancestors_below(0);
    if (!expand_template(TargetDirectory, TARGET_DIRECTORY_TEMPLATE, PATH_BUFFER_CAPACITY)) {
        fatal_expand_failure(TARGET_DIRECTORY_TEMPLATE);
    }
    normalise_target_directory();
}

bool chosen_folder_chain_trusted(void)
{
    size_t existing = 0;
    if (!ancestor_chain_is_private(TargetDirectory, &existing, NULL)) {
        run_from_temp_instead();
        return false;
    }
    expect_missing_ancestors_below(existing);
    return true;
}
