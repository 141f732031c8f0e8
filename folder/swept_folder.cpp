/* ******************************************************************
 * swept_folder.cpp — the swept folder's names, and moving one folder in
 * it aside through the handle that was checked.
 ****************************************************************** */
#include "folder/swept_folder.h"

#include <windows.h>
#include <string.h>
#include <wchar.h>

#include "common/fnv1a.h"
#include "folder/folder_handle.h"
#include "folder/sweep_names.h"
#include "paths/random_name.h"

/* Private names tried for one rename before the folder is left alone. */
#define PRIVATE_NAME_TRIES 16

/*-*******************************************************
 *  The record
 *********************************************************/

SweptFolder* swept_folder_new(const wchar_t* path, bool path_is_own_folder)
{
    size_t length = wcslen(path);
    if (length == 0 || length >= PATH_BUFFER_CAPACITY) return NULL;
    SweptFolder* place = (SweptFolder*)HeapAlloc(GetProcessHeap(), 0, sizeof(SweptFolder));
    if (place == NULL) return NULL;
    memcpy(place->folder, path, (length + 1) * sizeof(wchar_t));
    while (length > 0 && place->folder[length - 1] == L'\\') place->folder[--length] = L'\0';
    place->own_name[0] = L'\0';
    wchar_t* last = path_is_own_folder ? wcsrchr(place->folder, L'\\') : NULL;
    if (last != NULL) {
        wcscpy(place->own_name, last + 1);
        *last = L'\0';
    }
    if (path_is_own_folder ? last == NULL : place->folder[0] == L'\0') {
        swept_folder_free(place);
        return NULL;
    }
    return place;
}

void swept_folder_free(SweptFolder* place)
{
    if (place != NULL) HeapFree(GetProcessHeap(), 0, place);
}

bool swept_compose(SweptFolder* place, const wchar_t* name)
{
    return path_join(place->path, PATH_BUFFER_CAPACITY, place->folder, name, wcslen(name));
}

HANDLE swept_list(SweptFolder* place, const wchar_t* pattern)
{
    if (!swept_compose(place, pattern)) return INVALID_HANDLE_VALUE;
    return FindFirstFileExW(place->path, FindExInfoBasic, &place->found, FindExSearchNameMatch, NULL,
                            FIND_FIRST_EX_LARGE_FETCH);
}

bool listed_as_plain(const SweptFolder* place, bool folder)
{
    DWORD attributes = place->found.dwFileAttributes;
    bool is_folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    return is_folder == folder && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

/*-*******************************************************
 *  Private names
 *********************************************************/

static uint64_t name_hash(const wchar_t* name)
{
    return fnv1a64(FNV1A64_START, name, wcslen(name) * sizeof(wchar_t));
}

bool moved_names_hold(const MovedNames* moved, const wchar_t* leaf)
{
    uint64_t hash = name_hash(leaf);
    for (int i = 0; i < moved->count; i++) {
        if (moved->hashes[i] == hash) return true;
    }
    return false;
}

static void note_moved_name(MovedNames* moved, const wchar_t* leaf)
{
    if (moved->count < SWEEP_MOVED_NAME_RECORD) moved->hashes[moved->count++] = name_hash(leaf);
}

/* A private name for a folder moved aside (take_folder); false when it
 * does not fit. */
static bool private_name(wchar_t* leaf, size_t capacity, const wchar_t* kept, DWORD serial)
{
    DWORD own_id = GetCurrentProcessId();
    if (kept == NULL) {
        make_launcher_folder_name(leaf, capacity, own_id, serial);
        return true;
    }
    wchar_t random[RANDOM_NAME_CAPACITY];
    random_name_from_seed(serial ^ GetTickCount(), random);
    return make_kept_sibling_name(leaf, capacity, kept, KEPT_SIBLING_OLD, own_id, random);
}

/*-*******************************************************
 *  Moving aside
 *********************************************************/

/* Renames the folder behind `folder` to a free private name; on success
 * place->path holds its new path. */
static bool move_aside(SweptFolder* place, MovedNames* moved, HANDLE folder, const wchar_t* kept)
{
    DWORD own_id = GetCurrentProcessId();
    DWORD serial = (GetTickCount() ^ (own_id << 7)) % 1000000;
    for (int attempt = 0; attempt < PRIVATE_NAME_TRIES; attempt++, serial = (serial + 7919) % 1000000) {
        wchar_t leaf[PATH_BUFFER_CAPACITY];
        if (!private_name(leaf, PATH_BUFFER_CAPACITY, kept, serial)) return false;
        /* Never our own folder's name: our child works in it. */
        if (wcscmp(leaf, place->own_name) == 0) continue;
        if (!swept_compose(place, leaf)) return false;
        if (folder_rename(folder, place->path)) {
            note_moved_name(moved, leaf);
            return true;
        }
        DWORD error = GetLastError();
        /* Taken: try the next name. Anything else: leave the folder. */
        if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS && error != ERROR_ACCESS_DENIED) {
            return false;
        }
    }
    return false;
}

bool take_folder(SweptFolder* place, MovedNames* moved, const wchar_t* leaf, const wchar_t* kept,
                 const std::atomic<bool>* stop, FolderCheck check, const void* context)
{
    if (!swept_compose(place, leaf)) return false;
    DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | (check == NULL ? FILE_SHARE_DELETE : 0);
    DWORD access = DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE | (check == NULL ? 0 : READ_CONTROL);
    HANDLE folder = CreateFileW(place->path, access, share, NULL, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, NULL);
    /* Held by a running launcher process (error 32), or gone. */
    if (folder == INVALID_HANDLE_VALUE) return false;
    bool moved_aside = named_at_path(folder, place->path) && (check == NULL || check(place, folder, context)) &&
                       move_aside(place, moved, folder, kept);
    CloseHandle(folder);
    if (!moved_aside) return false;
    remove_tree(place->path, stop, REMOVE_TREE_ONE_THREAD);
    return true;
}
