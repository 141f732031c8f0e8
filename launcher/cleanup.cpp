/* ******************************************************************
 * cleanup.cpp — stop the child, remove the extracted directory.
 ****************************************************************** */
#include "launcher/cleanup.h"

#include <windows.h>

#include "folder/extraction_folder.h"
#include "launcher/state.h"
#include "launcher/target_folder.h"
#include "payload/extract.h"

/* Stops the registered child, if any thread has not taken it already;
 * whether this call took it. */
static bool stop_child(void)
{
    HANDLE child = ChildProcess.exchange(NULL);
    if (child == NULL) return false;
    if (WaitForSingleObject(child, CHILD_GRACE_PERIOD_MS) != WAIT_OBJECT_0) {
        TerminateProcess(child, terminated_child_exit_code());
    }
    CloseHandle(child);
    return true;
}

DWORD terminated_child_exit_code(void)
{
    return ConsoleLauncher ? INTERRUPTED_CHILD_EXIT_CODE : TERMINATED_CHILD_EXIT_CODE;
}

bool run_cleanup(void)
{
    bool took_child = stop_child();
    if (extraction_started.load() && !TargetFolder.kept.load()) folder_remove(&TargetFolder);
    return took_child;
}

void clean_up_after_failure(void)
{
    if (Role != ROLE_PARENT || TargetFolder.hold.load() == NULL) return;
    close_entry_in_progress();
    run_cleanup();
}

BOOL WINAPI console_control_handler(DWORD event_type)
{
    switch (event_type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT: {
        /* register_child() stores the child before it sets child_started:
         * a handler that finds neither came before the child, and the
         * interrupt ends the launcher. */
        bool took_child = run_cleanup();
        if (ConsoleLauncher && (took_child || child_started.load())) return TRUE;
        break;
    }
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        run_cleanup();
        break;
    default:
        break;
    }
    return FALSE;
}
