/* ******************************************************************
 * own_path.cpp — own executable path forms, final/short/full paths,
 * shell folders.
 ****************************************************************** */
#include "paths/own_path.h"

#include <windows.h>
#include <shlobj.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "launcher/fatal.h"
#include "launcher/state.h"
#include "paths/path_buffer.h"

/*-*******************************************************
 *  Own path cache
 *********************************************************/

static wchar_t OwnPathReported[OWN_PATH_CAPACITY];
static wchar_t OwnPathResolved[OWN_PATH_CAPACITY];

const wchar_t* own_executable_path(bool resolved)
{
    wchar_t* buffer = resolved ? OwnPathResolved : OwnPathReported;
    if (buffer[0] != L'\0') return buffer;
    GetModuleFileNameW(NULL, buffer, OWN_PATH_CAPACITY);
    if (resolved && buffer[0] != L'\0') {
        resolve_final_path(buffer, OWN_PATH_CAPACITY);
        shorten_directory_part(buffer, OWN_PATH_CAPACITY);
    }
    return buffer;
}

/*-*******************************************************
 *  Final path
 *********************************************************/

static bool starts_with(const wchar_t* text, const wchar_t* prefix)
{
    return wcsncmp(text, prefix, wcslen(prefix)) == 0;
}

void resolve_final_path(wchar_t* path, size_t capacity)
{
    /* Access 0 is enough to query the handle. Without backup semantics a
     * directory cannot be opened, so directories are never resolved. */
    HANDLE file = CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD result = GetFinalPathNameByHandleW(file, path, (DWORD)capacity, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    CloseHandle(file);
    if (result >= capacity) runtime_abort();
    drop_long_path_prefix(path);
}

void drop_long_path_prefix(wchar_t* path)
{
    if (starts_with(path, L"\\\\?\\") && path[4] != L'\0' && path[5] == L':') {
        memmove(path, path + 4, (wcslen(path + 4) + 1) * sizeof(wchar_t));
    }
    if (starts_with(path, L"\\\\?\\UNC\\")) {
        memmove(path + 2, path + 8, (wcslen(path + 8) + 1) * sizeof(wchar_t));
    }
}

/*-*******************************************************
 *  Short directory part
 *********************************************************/

void shorten_directory_part(wchar_t* path, size_t capacity)
{
    wchar_t* last_component = NULL;
    wchar_t* backslash = wcsrchr(path, L'\\');
    if (backslash != NULL) {
        last_component = _wcsdup(backslash + 1);
        if (last_component == NULL) runtime_abort();
        *backslash = L'\0';
    }

    DWORD needed = GetShortPathNameW(path, NULL, 0);
    if (needed != 0) {
        wchar_t* short_form = (wchar_t*)malloc((needed + 1) * sizeof(wchar_t));
        if (short_form == NULL) runtime_abort();
        DWORD written = GetShortPathNameW(path, short_form, needed);
        if (written > needed) runtime_abort();
        /* A second call that fails (the directory vanished in between)
         * wrote nothing usable: keep the long form. */
        if (written != 0) path_copy(path, capacity, short_form);
        free(short_form);
    }

    if (last_component != NULL) {
        if (!path_join(path, capacity, path, last_component, wcslen(last_component))) runtime_abort();
        free(last_component);
    }
}

/*-*******************************************************
 *  Target directory and shell folders
 *********************************************************/

void normalise_directory(wchar_t* directory)
{
    static wchar_t absolute[PATH_BUFFER_CAPACITY];
    DWORD length = GetFullPathNameW(directory, PATH_BUFFER_CAPACITY, absolute, NULL);
    if (length < 1 || length > PATH_BUFFER_CAPACITY - 1) runtime_abort();
    path_copy(directory, PATH_BUFFER_CAPACITY, absolute);
}

void normalise_target_directory(void)
{
    normalise_directory(TargetDirectory);
}

bool append_shell_folder(wchar_t* buffer, int folder, size_t capacity)
{
    wchar_t folder_path[MAX_PATH];
    HRESULT result = SHGetFolderPathW(NULL, folder, NULL, SHGFP_TYPE_CURRENT, folder_path);
    if (result != S_OK) return false;
    path_append(buffer, capacity, folder_path);
    return true;
}
