/* ******************************************************************
 * cleanup.cpp — stop the child, remove the extracted directory.
 *
 * Runs on the main thread once the wait loop ends, and on a system thread
 * for each console control event. No lock: TargetDirectory is final before
 * the handler is registered, extraction_started only goes false -> true,
 * and the child handle and the folder hold are taken out of their slots
 * with an atomic exchange, so exactly one thread closes each.
 ****************************************************************** */
#include "launcher/cleanup.h"

#include <windows.h>
#include <shellapi.h>
#include <string.h>

#include "folder/remove_tree.h"
#include "folder/folder_handle.h"
#include "launcher/state.h"
#include "paths/path_buffer.h"

/* This process's handle on TargetDirectory (see hold_target_directory), or
 * NULL; whoever takes it out with an atomic exchange closes it. */
static std::atomic<HANDLE> TargetDirectoryHold(NULL);

/* Set once TargetDirectory names a kept folder; only goes false -> true. */
static std::atomic<bool> TargetDirectoryKept(false);

void keep_target_directory(void)
{
    TargetDirectoryKept.store(true);
}

void hold_target_directory_handle(HANDLE folder)
{
    HANDLE previous = TargetDirectoryHold.exchange(folder);
    if (previous != NULL && previous != folder) CloseHandle(previous);
}

HANDLE target_directory_hold(void)
{
    return TargetDirectoryHold.load();
}

HANDLE take_target_directory_hold(void)
{
    return TargetDirectoryHold.exchange(NULL);
}

void hold_target_directory(void)
{
    if (TargetDirectoryHold.load() != NULL) return;
    /* Read access without FILE_SHARE_DELETE: nobody can rename or delete
     * the folder while this handle is open (error 32), which is what tells
     * a sweeping launcher that the folder is in use. Not inherited. */
    HANDLE folder = CreateFileW(TargetDirectory, FILE_LIST_DIRECTORY | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                NULL, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
    if (folder == INVALID_HANDLE_VALUE) return;
    hold_target_directory_handle(folder);
}

static void release_target_directory(void)
{
    HANDLE folder = TargetDirectoryHold.exchange(NULL);
    if (folder != NULL) CloseHandle(folder);
}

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

/* run_cleanup(); whether this call took the child. */
static bool clean_up_and_report(void)
{
    bool took_child = stop_child();
    if (extraction_started.load() && !TargetDirectoryKept.load()) remove_target_directory();
    return took_child;
}

void run_cleanup(void)
{
    clean_up_and_report();
}

/* The shell's recursive delete of TargetDirectory, silent, nothing to the
 * recycle bin. It follows links, so it is only ever handed a folder that
 * the walk has just seen to hold none. The request is filled afresh for
 * every attempt. */
static void delete_with_shell(void)
{
    /* A list of one path, ended by two NULs. Local: two handler threads may
     * delete at the same time. */
    wchar_t from[PATH_BUFFER_CAPACITY + 1];
    path_copy(from, PATH_BUFFER_CAPACITY, TargetDirectory);
    from[wcslen(from) + 1] = L'\0';

    SHFILEOPSTRUCTW request;
    memset(&request, 0, sizeof(request));
    request.hwnd = NULL;
    request.wFunc = FO_DELETE;
    request.pFrom = from;
    request.pTo = L"";
    request.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI;
    request.fAnyOperationsAborted = FALSE;
    request.hNameMappings = NULL;
    request.lpszProgressTitle = L"";
    SHFileOperationW(&request);
}

/* One attempt: the walk, then the shell for what the walk left, when all
 * of that lies inside the folder. */
static void delete_target_once(void)
{
    if (remove_tree(TargetDirectory, NULL, REMOVE_TREE_DELETING_THREADS) == TREE_LEFT_INSIDE) delete_with_shell();
}

static bool target_directory_exists(void)
{
    DWORD attributes = GetFileAttributesW(TargetDirectory);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

void remove_target_directory(void)
{
    /* Only the folder this process holds goes: where something else has
     * taken its name (a rename that got past the hold), nothing is
     * removed. */
    HANDLE hold = TargetDirectoryHold.load();
    if (hold != NULL && !folder_is_named(hold, TargetDirectory)) {
        release_target_directory();
        return;
    }
    /* Our own hold would keep the folder itself from going. */
    release_target_directory();
    delete_target_once();
    for (int attempt = 0; attempt < DELETE_RETRY_COUNT; attempt++) {
        if (!target_directory_exists()) return;
        /* A file may still be held open for a moment (a scanner, the
         * child's last handles): wait and try again. */
        Sleep(DELETE_RETRY_PAUSE_MS);
        delete_target_once();
    }
}

BOOL WINAPI console_control_handler(DWORD event_type)
{
    switch (event_type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT: {
        /* launch_child() registers the child before it sets child_started:
         * a handler that finds neither came before the child, and the
         * interrupt ends the launcher. */
        bool took_child = clean_up_and_report();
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
    /* Not handled: the next handler, by default the system's, ends us. */
    return FALSE;
}
