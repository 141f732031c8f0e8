/* ******************************************************************
 * failure_cleanup.cpp — a failing parent removes the folder it holds.
 ****************************************************************** */
#include "launcher/failure_cleanup.h"

#include "launcher/cleanup.h"
#include "launcher/state.h"
#include "launcher/target_folder.h"
#include "payload/extract.h"

void clean_up_after_failure(void)
{
    if (Role != ROLE_PARENT || TargetFolder.hold.load() == NULL) return;
    close_entry_in_progress();
    run_cleanup();
}
