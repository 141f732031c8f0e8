/* ******************************************************************
 * handoff.cpp — load the application DLL and call run_code.
 ****************************************************************** */
#include "launcher/handoff.h"

#include <windows.h>
#include <stdlib.h>
#include <wchar.h>

#include "launcher/child_ready.h"
#include "launcher/fatal.h"
#include "launcher/state.h"
#include "paths/environment.h"
#include "paths/own_path.h"
#include "paths/path_buffer.h"

/*-*******************************************************
 *  Folders on PATH
 *********************************************************/

/* The `.dll` files at the top of the extraction folder, one after another
 * with their terminators, then an empty name; NULL when there are none or
 * the list cannot be made. Release with free(). */
static wchar_t* packed_dll_names(void)
{
    wchar_t pattern[PATH_BUFFER_CAPACITY];
    path_copy(pattern, PATH_BUFFER_CAPACITY, TargetDirectory);
    path_append(pattern, PATH_BUFFER_CAPACITY, L"\\*.dll");
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileExW(pattern, FindExInfoBasic, &entry, FindExSearchNameMatch, NULL, 0);
    if (find == INVALID_HANDLE_VALUE) return NULL;
    wchar_t* names = NULL;
    size_t used = 0, capacity = 0;
    do {
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        size_t length = wcslen(entry.cFileName) + 1;
        if (used + length + 1 > capacity) {
            size_t grown = (capacity + length + 1) * 2;
            wchar_t* bigger = (wchar_t*)realloc(names, grown * sizeof(wchar_t));
            if (bigger == NULL) fatal_out_of_memory();
            names = bigger;
            capacity = grown;
        }
        wmemcpy(names + used, entry.cFileName, length);
        used += length;
    } while (FindNextFileW(find, &entry));
    FindClose(find);
    if (names != NULL) names[used] = L'\0';
    return names;
}

/* Whether `folder` holds an entry named like one of `names` (the list of
 * packed_dll_names). */
static bool holds_packed_name(const wchar_t* folder, const wchar_t* names)
{
    if (names == NULL) return false;
    wchar_t path[PATH_BUFFER_CAPACITY];
    for (const wchar_t* name = names; *name != L'\0'; name += wcslen(name) + 1) {
        /* A name too long to check counts as held. */
        if (!path_join(path, PATH_BUFFER_CAPACITY, folder, name, wcslen(name))) return true;
        if (GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES) return true;
    }
    return false;
}

/* `path` made full (GetFullPathNameW) into `full`, without trailing
 * backslashes; false when it cannot be. */
static bool full_folder(const wchar_t* path, wchar_t* full)
{
    DWORD length = GetFullPathNameW(path, PATH_BUFFER_CAPACITY, full, NULL);
    if (length == 0 || length >= PATH_BUFFER_CAPACITY) return false;
    while (length > 0 && full[length - 1] == L'\\') full[--length] = L'\0';
    return length > 0;
}

/* Whether two full folder paths are the same text when case is ignored,
 * as the file system compares names. */
static bool same_folder(const wchar_t* a, const wchar_t* b)
{
    return CompareStringOrdinal(a, -1, b, -1, TRUE) == CSTR_EQUAL;
}

/* An absolute folder: a drive letter, a colon and a backslash, or a UNC
 * path. "\x" (the current drive's root) and "C:x" (relative to that
 * drive's current folder) depend on the current folder and do not count. */
static bool is_absolute_folder(const wchar_t* path)
{
    bool drive = ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z')) &&
                 path[1] == L':' && path[2] == L'\\';
    bool unc = path[0] == L'\\' && path[1] == L'\\';
    return drive || unc;
}

/* The PATH folders of hand_off_to_application (launcher/handoff.h); the
 * launcher's own folder and the current one as they are at the hand-off.
 * Windows leaves the order among added folders open (Wine searches the
 * folder added last first), so a folder that holds a packed DLL's name is
 * left out: whatever that order, the name is found in the extraction
 * folder alone. Folders that cannot be added (missing ones, say) are
 * passed over. */
static void add_path_folders(void)
{
    wchar_t* path = environment_get("PATH");
    if (path == NULL) return;
    static wchar_t own_folder[PATH_BUFFER_CAPACITY];
    static wchar_t current_folder[PATH_BUFFER_CAPACITY];
    static wchar_t folder[PATH_BUFFER_CAPACITY];
    own_folder[0] = L'\0';
    current_folder[0] = L'\0';
    const wchar_t* own = own_executable_path(false);
    if (wcslen(own) < PATH_BUFFER_CAPACITY) {
        path_copy(folder, PATH_BUFFER_CAPACITY, own);
        wchar_t* backslash = wcsrchr(folder, L'\\');
        if (backslash != NULL) *backslash = L'\0';
        if (!full_folder(folder, own_folder)) own_folder[0] = L'\0';
    }
    DWORD length = GetCurrentDirectoryW(PATH_BUFFER_CAPACITY, folder);
    if (length == 0 || length >= PATH_BUFFER_CAPACITY || !full_folder(folder, current_folder)) {
        current_folder[0] = L'\0';
    }
    /* A PATH folder cannot be told apart from a folder that is not known:
     * without both, none is added. */
    if (own_folder[0] == L'\0' || current_folder[0] == L'\0') {
        free(path);
        return;
    }
    wchar_t* names = packed_dll_names();

    wchar_t* next = path;
    while (*next != L'\0') {
        wchar_t* entry = next;
        wchar_t* semicolon = wcschr(entry, L';');
        next = semicolon != NULL ? semicolon + 1 : entry + wcslen(entry);
        if (semicolon != NULL) *semicolon = L'\0';
        if (!is_absolute_folder(entry) || !full_folder(entry, folder)) continue;
        if (same_folder(folder, own_folder) || same_folder(folder, current_folder)) continue;
        if (same_folder(folder, TargetDirectory) || holds_packed_name(folder, names)) continue;
        AddDllDirectory(folder);
    }
    free(names);
    free(path);
}

/*-*******************************************************
 *  Hand-off
 *********************************************************/

int hand_off_to_application(int argc, wchar_t** argv, const wchar_t* dll_path, bool search_path_dlls)
{
    /* The extraction directory becomes a search directory for the DLL's
     * dependencies, also when the DLL lies in a subdirectory of it, and
     * for every DLL the application loads by name later (main.cpp made
     * the added folders and System32 the process's default search). The
     * cookie is not kept: the directory stays for the life of the process. */
    AddDllDirectory(TargetDirectory);
    if (search_path_dlls) add_path_folders();
    /* Before the load: the DLL's own start-up code already belongs to the
     * application. What the launcher still does after this reports a line
     * and exits, without a box. */
    restore_start_settings();
    HMODULE module = LoadLibraryExW(dll_path, NULL,
                                    LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_USER_DIRS |
                                        LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == NULL) {
        DWORD code = GetLastError();
        fatal_error_with_code("Error, load DLL.", code);
    }
    RunCodeFunction run_code = (RunCodeFunction)(void*)GetProcAddress(module, "run_code");
    if (run_code == NULL) fatal_error("Error, DLL entry point not found.");
    child_ready_signal();
    return run_code(argc, argv, dll_path);
}
