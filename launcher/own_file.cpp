/* ******************************************************************
 * own_file.cpp — opens the launcher's own file without write or delete
 * sharing and checks that it is the running image.
 ****************************************************************** */
#include "launcher/own_file.h"

#include "folder/ntdll.h"
#include "paths/own_path.h"

static HANDLE OwnFile = INVALID_HANDLE_VALUE;

/* Whether `file` is the file the process's main image was mapped from:
 * a one-page read-only view of it is compared with the image's view.
 * NtAreMappedFilesTheSame gives STATUS_SUCCESS when the image view that
 * holds the first address and the view that holds the second are backed
 * by the same file (the same stream of the same file-system object,
 * whatever names lead to it), STATUS_NOT_SAME_DEVICE otherwise. Exported
 * by ntdll only: kernel32 has no call that compares a file with an image.
 * A comparison of names (GetMappedFileNameW against the handle's final
 * path) could not stand in for it: names change under renames, and a
 * rename is exactly what is guarded against. */
static bool is_running_image(HANDLE file)
{
    NtAreMappedFilesTheSameFunction same_file = ntdll_functions()->NtAreMappedFilesTheSame;
    if (same_file == NULL) return false;
    /* An empty file cannot be mapped; it is not an image either. */
    const unsigned char* view = map_file_view(file, 1);
    if (view == NULL) return false;
    NTSTATUS status = same_file(GetModuleHandleW(NULL), (void*)view);
    UnmapViewOfFile(view);
    return status == STATUS_SUCCESS;
}

const unsigned char* map_file_view(HANDLE file, SIZE_T bytes)
{
    HANDLE mapping = CreateFileMappingW(file, NULL, PAGE_READONLY, 0, 0, NULL);
    if (mapping == NULL) return NULL;
    const unsigned char* view = static_cast<const unsigned char*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, bytes));
    /* The view keeps the mapping. */
    CloseHandle(mapping);
    return view;
}

bool pin_own_file(void)
{
    if (OwnFile != INVALID_HANDLE_VALUE) return true;
    const wchar_t* path = own_executable_path(false);
    if (path == NULL || path[0] == L'\0') return false;
    /* FILE_SHARE_READ alone: from here on the system refuses every open
     * for writing or deletion, so the file can be neither changed, nor
     * renamed, nor replaced. Another launcher process of the same file (the
     * child above all) opens it the same way; the system's start of a new
     * process from it asks to read and execute and shares reading too. */
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) return false;
    /* Checked after the open: what the handle holds can no longer change,
     * so the check stays true for as long as it is held. */
    if (!is_running_image(file)) {
        CloseHandle(file);
        return false;
    }
    OwnFile = file;
    return true;
}

HANDLE own_file_handle(void)
{
    return OwnFile;
}

const wchar_t* own_file_path(void)
{
    if (!pin_own_file()) return NULL;
    return own_executable_path(false);
}
