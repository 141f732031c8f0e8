/* ******************************************************************
 * remove_tree.cpp — a link-safe, iterative removal of one folder.
 *
 * Why each entry is opened and named before it is deleted: a folder that
 * an application used may hold links (symbolic links, junctions) to places
 * outside it. Windows opens a link as itself when asked to
 * (FILE_FLAG_OPEN_REPARSE_POINT) and deletes it as itself. Other
 * implementations of the same interface follow every link whatever the
 * flags say, and then DeleteFileW or a delete disposition on a file link
 * deletes the target file, and a link to an empty folder takes that folder;
 * their directory listings do not even mark a link to a file. The handle's
 * own name (FileNameInfo) tells the two apart everywhere: an object opened
 * as itself is named by the path the walk built, a followed link by its
 * target's path. So the walk deletes only through a handle whose name is
 * the verified parent's name plus the entry's name, and a handle it
 * deletes through is the very object it checked (a folder is checked once
 * to enter it and once more, on a new handle, to delete it).
 *
 * Every buffer lives in one block allocated per call: handler threads and
 * the sweeping thread may remove folders at the same time.
 ****************************************************************** */
#include "launcher/remove_tree.h"

#include <windows.h>
#include <string.h>
#include <wchar.h>

/* Delete it, read its name, clear a read-only attribute. */
#define ENTRY_ACCESS (DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE)
/* Only read its name: allowed next to any other opening. */
#define EXAMINE_ACCESS (FILE_READ_ATTRIBUTES | SYNCHRONIZE)
#define ENTRY_SHARING (FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE)
/* A link as itself; BACKUP_SEMANTICS is what opens a folder at all. */
#define ENTRY_FLAGS (FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS)
/* Folders the walk has entered before it needs more room for them. */
#define INITIAL_LEVELS 64

/* A folder the walk is inside: its listing and the lengths of both paths
 * at its level. */
struct WalkLevel {
    HANDLE listing;
    size_t path_length;
    size_t expected_length;
    bool pending; /* the listing's first entry is waiting in `found` */
};

struct Walk {
    wchar_t path[REMOVE_TREE_PATH_CAPACITY];     /* how the walk opens the entry */
    wchar_t expected[REMOVE_TREE_PATH_CAPACITY]; /* the system's name for it, if it is ours */
    union {
        FILE_NAME_INFO info;
        unsigned char bytes[sizeof(FILE_NAME_INFO) + REMOVE_TREE_PATH_CAPACITY * sizeof(wchar_t)];
    } name;
    WIN32_FIND_DATAW found;
    WalkLevel* levels;
    size_t depth;
    size_t level_capacity;
    bool left;   /* something could not be deleted */
    bool unsafe; /* something left is a link or could not be examined */
};

/*-*******************************************************
 *  Paths
 *********************************************************/

/* Appends "\" + `name` to `buffer` (of `length` units); false when it does
 * not fit. A name that already ends in a backslash (a drive's root, "\")
 * gets none. */
static bool append_component(wchar_t* buffer, size_t length, const wchar_t* name)
{
    size_t name_length = wcslen(name);
    bool separator = length == 0 || buffer[length - 1] != L'\\';
    if (length + (separator ? 1 : 0) + name_length + 1 > REMOVE_TREE_PATH_CAPACITY) return false;
    if (separator) buffer[length++] = L'\\';
    memcpy(buffer + length, name, (name_length + 1) * sizeof(wchar_t));
    return true;
}

/* Whether the system names the object behind `handle` exactly as expected
 * (letter case aside, as the file system compares names). */
static bool named_as_expected(Walk* walk, HANDLE handle)
{
    if (!GetFileInformationByHandleEx(handle, FileNameInfo, &walk->name, sizeof(walk->name))) return false;
    int length = (int)(walk->name.info.FileNameLength / sizeof(wchar_t));
    int expected_length = (int)wcslen(walk->expected);
    return CompareStringOrdinal(walk->name.info.FileName, length, walk->expected, expected_length, TRUE) == CSTR_EQUAL;
}

/* Fills `expected` with the system's name for `root`: its parent's name
 * (whatever links lead there) plus its last component. */
static bool name_root(Walk* walk, const wchar_t* root)
{
    size_t length = wcslen(root);
    if (length + 1 > REMOVE_TREE_PATH_CAPACITY) return false;
    memcpy(walk->path, root, (length + 1) * sizeof(wchar_t));
    while (length > 0 && walk->path[length - 1] == L'\\') walk->path[--length] = L'\0';
    wchar_t* last = wcsrchr(walk->path, L'\\');
    if (last == NULL) return false;

    /* The parent with its backslash when it is a drive's root ("C:\"). */
    bool drive_root = last > walk->path && last[-1] == L':';
    size_t cut = (size_t)(last - walk->path) + (drive_root ? 1 : 0);
    wchar_t kept = walk->path[cut];
    walk->path[cut] = L'\0';
    HANDLE parent = CreateFileW(walk->path, EXAMINE_ACCESS, ENTRY_SHARING, NULL, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, NULL);
    walk->path[cut] = kept;
    if (parent == INVALID_HANDLE_VALUE) return false;
    bool named = GetFileInformationByHandleEx(parent, FileNameInfo, &walk->name, sizeof(walk->name)) != FALSE;
    CloseHandle(parent);
    if (!named) return false;

    size_t parent_length = walk->name.info.FileNameLength / sizeof(wchar_t);
    if (parent_length + 1 > REMOVE_TREE_PATH_CAPACITY) return false;
    memcpy(walk->expected, walk->name.info.FileName, parent_length * sizeof(wchar_t));
    walk->expected[parent_length] = L'\0';
    return append_component(walk->expected, parent_length, last + 1);
}

/*-*******************************************************
 *  Entries
 *********************************************************/

/* Deletes the object behind `handle` when it is closed; a read-only one
 * loses the attribute first. */
static bool mark_for_deletion(HANDLE handle)
{
    FILE_DISPOSITION_INFO disposition;
    disposition.DeleteFile = TRUE;
    if (SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof(disposition))) return true;
    if (GetLastError() != ERROR_ACCESS_DENIED) return false;

    FILE_BASIC_INFO basic;
    if (!GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof(basic))) return false;
    if ((basic.FileAttributes & FILE_ATTRIBUTE_READONLY) == 0) return false;
    /* Zero times leave them as they are. */
    basic.CreationTime.QuadPart = 0;
    basic.LastAccessTime.QuadPart = 0;
    basic.LastWriteTime.QuadPart = 0;
    basic.ChangeTime.QuadPart = 0;
    basic.FileAttributes &= ~(DWORD)FILE_ATTRIBUTE_READONLY;
    if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    if (!SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof(basic))) return false;
    return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof(disposition)) != FALSE;
}

/* An entry that could not be opened for deletion: gone meanwhile, or held
 * without delete sharing. Whether it is ours decides whether another
 * remover may try it later. */
static void note_unopened(Walk* walk, DWORD error)
{
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return;
    walk->left = true;
    HANDLE handle = CreateFileW(walk->path, EXAMINE_ACCESS, ENTRY_SHARING, NULL, OPEN_EXISTING, ENTRY_FLAGS, NULL);
    if (handle == INVALID_HANDLE_VALUE) {
        walk->unsafe = true;
        return;
    }
    if (!named_as_expected(walk, handle)) walk->unsafe = true;
    CloseHandle(handle);
}

static bool enter_folder(Walk* walk);

/* Deletes the entry at `path` if it is ours; with `list_folder`, a plain
 * folder is entered instead, and deleted by the same call once the walk
 * leaves it. */
static void visit(Walk* walk, DWORD attributes, bool list_folder)
{
    HANDLE handle = CreateFileW(walk->path, ENTRY_ACCESS, ENTRY_SHARING, NULL, OPEN_EXISTING, ENTRY_FLAGS, NULL);
    if (handle == INVALID_HANDLE_VALUE) {
        note_unopened(walk, GetLastError());
        return;
    }
    if (!named_as_expected(walk, handle)) {
        /* A link the system followed: neither it nor its target is touched. */
        CloseHandle(handle);
        walk->left = true;
        walk->unsafe = true;
        return;
    }
    bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
    if (folder && list_folder) {
        /* Listing it needs a handle that the system opens without delete
         * sharing, which an open handle with delete access would refuse. */
        CloseHandle(handle);
        enter_folder(walk);
        return;
    }
    /* A file, an emptied folder, or a link opened as itself: one deletion
     * removes just it. */
    if (!mark_for_deletion(handle)) walk->left = true;
    CloseHandle(handle);
}

/*-*******************************************************
 *  Folders
 *********************************************************/

static bool room_for_level(Walk* walk)
{
    if (walk->depth < walk->level_capacity) return true;
    size_t capacity = walk->level_capacity == 0 ? INITIAL_LEVELS : walk->level_capacity * 2;
    HANDLE heap = GetProcessHeap();
    void* grown = walk->levels == NULL ? HeapAlloc(heap, 0, capacity * sizeof(WalkLevel))
                                       : HeapReAlloc(heap, 0, walk->levels, capacity * sizeof(WalkLevel));
    if (grown == NULL) return false;
    walk->levels = (WalkLevel*)grown;
    walk->level_capacity = capacity;
    return true;
}

/* Starts listing the folder at `path`, whose name was verified. */
static bool enter_folder(Walk* walk)
{
    size_t path_length = wcslen(walk->path);
    if (!room_for_level(walk) || !append_component(walk->path, path_length, L"*")) {
        walk->left = true;
        walk->unsafe = true;
        return false;
    }
    WalkLevel* level = &walk->levels[walk->depth++];
    level->path_length = path_length;
    level->expected_length = wcslen(walk->expected);
    level->listing = FindFirstFileExW(walk->path, FindExInfoBasic, &walk->found, FindExSearchNameMatch, NULL,
                                      FIND_FIRST_EX_LARGE_FETCH);
    if (level->listing == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_NOT_FOUND) {
        /* Unlisted, it may hold anything. */
        walk->left = true;
        walk->unsafe = true;
    }
    level->pending = level->listing != INVALID_HANDLE_VALUE;
    walk->path[path_length] = L'\0';
    return true;
}

/* The innermost folder is listed: it goes, if it is empty now and still
 * the folder that was listed. */
static void leave_folder(Walk* walk)
{
    WalkLevel* level = &walk->levels[--walk->depth];
    if (level->listing != INVALID_HANDLE_VALUE) FindClose(level->listing);
    walk->path[level->path_length] = L'\0';
    walk->expected[level->expected_length] = L'\0';
    visit(walk, FILE_ATTRIBUTE_DIRECTORY, false);
}

static bool next_entry(Walk* walk, WalkLevel* level)
{
    if (level->listing == INVALID_HANDLE_VALUE) return false;
    if (level->pending) {
        level->pending = false;
        return true;
    }
    if (FindNextFileW(level->listing, &walk->found)) return true;
    if (GetLastError() != ERROR_NO_MORE_FILES) {
        walk->left = true;
        walk->unsafe = true;
    }
    return false;
}

static bool is_dot_entry(const wchar_t* name)
{
    return name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
}

static void walk_levels(Walk* walk, const std::atomic<bool>* stop)
{
    while (walk->depth > 0) {
        WalkLevel* level = &walk->levels[walk->depth - 1];
        if (stop != NULL && stop->load()) {
            /* Abandoned: close what is open, delete nothing more. */
            walk->left = true;
            if (level->listing != INVALID_HANDLE_VALUE) FindClose(level->listing);
            walk->depth--;
            continue;
        }
        if (!next_entry(walk, level)) {
            leave_folder(walk);
            continue;
        }
        if (is_dot_entry(walk->found.cFileName)) continue;
        walk->path[level->path_length] = L'\0';
        walk->expected[level->expected_length] = L'\0';
        if (!append_component(walk->path, level->path_length, walk->found.cFileName) ||
            !append_component(walk->expected, level->expected_length, walk->found.cFileName)) {
            walk->left = true;
            walk->unsafe = true;
            continue;
        }
        visit(walk, walk->found.dwFileAttributes, true);
    }
}

TreeRemoval remove_tree(const wchar_t* root, const std::atomic<bool>* stop)
{
    DWORD attributes = GetFileAttributesW(root);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? TREE_GONE : TREE_LEFT_UNSAFE;
    }
    /* Only a folder is removed; anything else of that name is not ours. */
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return TREE_GONE;

    Walk* walk = (Walk*)HeapAlloc(GetProcessHeap(), 0, sizeof(Walk));
    if (walk == NULL) return TREE_LEFT_UNSAFE;
    walk->levels = NULL;
    walk->depth = 0;
    walk->level_capacity = 0;
    walk->left = false;
    walk->unsafe = false;

    if (name_root(walk, root)) {
        visit(walk, attributes, true);
        walk_levels(walk, stop);
    } else {
        walk->left = true;
        walk->unsafe = true;
    }

    TreeRemoval result = !walk->left ? TREE_GONE : walk->unsafe ? TREE_LEFT_UNSAFE : TREE_LEFT_INSIDE;
    if (walk->levels != NULL) HeapFree(GetProcessHeap(), 0, walk->levels);
    HeapFree(GetProcessHeap(), 0, walk);
    return result;
}
