/* ******************************************************************
 * swept_folder.h — one folder a sweep works in, and taking one folder in
 * it over.
 *
 * Taking over is the same for every kind of leftover: the folder is
 * opened as itself with the right to delete it, the system must name the
 * opened object at the listed place, a further check may look at it
 * through that handle, and it is renamed through that same handle, in
 * one step, to a private name in the same folder; only then is it removed,
 * with the link-safe walk (folder/remove_tree.h). The rename goes through
 * the handle whose name was checked, so the object that was checked is
 * the one moved; a rename by path could move a link's target where links
 * are followed. The opening is also the in-use test (the hold:
 * folder/extraction_folder.h), which an orphaned child's hold passes too;
 * a DLL the child loaded from the folder does not keep it from being
 * renamed everywhere, so the hold is what counts.
 ****************************************************************** */
#ifndef TOLBEK_FOLDER_SWEPT_FOLDER_H
#define TOLBEK_FOLDER_SWEPT_FOLDER_H

#include <windows.h>
#include <stddef.h>
#include <atomic>

#include "folder/remove_tree.h"
#include "folder/sweep_record.h"
#include "paths/path_buffer.h"

struct SweptFolder {
    wchar_t folder[PATH_BUFFER_CAPACITY];   /* the folder swept, no trailing backslash */
    wchar_t own_name[PATH_BUFFER_CAPACITY]; /* this start's own folder's name in it, or "" */
    wchar_t path[PATH_BUFFER_CAPACITY];     /* an entry, then its private name */
    wchar_t expected[REMOVE_TREE_PATH_CAPACITY];
    union {
        FILE_NAME_INFO info;
        unsigned char bytes[sizeof(FILE_NAME_INFO) + REMOVE_TREE_PATH_CAPACITY * sizeof(wchar_t)];
    } name;
    size_t folder_name_length; /* the system's name for `folder`, in `expected` */
    int folder_named;          /* 0: not asked yet, 1: in `expected`, -1: none */
    WIN32_FIND_DATAW found;    /* the entry just listed */
};

/* A new record for the folder that holds `path` (an absolute path) when
 * `path_is_own_folder`, whose last component is then the own name; for
 * `path` itself, with no own name, otherwise. NULL when there is no such
 * folder, the path does not fit, or there is no memory. Free it with
 * swept_folder_free. */
SweptFolder* swept_folder_new(const wchar_t* path, bool path_is_own_folder);

void swept_folder_free(SweptFolder* place);

/* place->path = the folder + "\" + `name`; false when it does not fit. */
bool swept_compose(SweptFolder* place, const wchar_t* name);

/* Lists the folder's entries that match `pattern` into place->found, the
 * first one now; INVALID_HANDLE_VALUE when there is none. Names only:
 * nothing is opened. Go on with FindNextFileW(listing, &place->found),
 * end with FindClose. */
HANDLE swept_list(SweptFolder* place, const wchar_t* pattern);

/* Whether place->found is a folder (`folder`) or a file, and not a link,
 * by its listing. */
bool listed_as_plain(const SweptFolder* place, bool folder);

/* Whether the system names the object open as `handle` as the entry
 * `leaf` directly in the swept folder (whatever links lead there). */
bool swept_named_at_place(SweptFolder* place, HANDLE handle, const wchar_t* leaf);

/* Whether `leaf` is a private name that `moved` recorded. */
bool moved_names_hold(const MovedNames* moved, const wchar_t* leaf);

/* A further condition on a folder open as itself for deletion (and
 * READ_CONTROL), checked before it is moved aside. */
typedef bool (*FolderCheck)(SweptFolder* place, HANDLE folder, const void* context);

/* Takes the folder `leaf` over and removes it, as described above; whether
 * it was taken. The private name is "Morvane9K_<this process's id>_<digits>"
 * (folder/sweep_names.h) when `kept` is NULL, "<kept>~old-<this process's
 * id>-<random>" beside the kept folder named `kept` otherwise: no other
 * launch touches it while this process runs, and a later launch of the
 * same kind sweeps it if this one ends before it is gone; it is never
 * the own name, and `moved` records it. With `check`, the folder is opened
 * without delete sharing, so nobody else may rename it between the check
 * and the move. `stop`, when not NULL, ends the walk early. */
bool take_folder(SweptFolder* place, MovedNames* moved, const wchar_t* leaf, const wchar_t* kept,
                 const std::atomic<bool>* stop, FolderCheck check, const void* context);

#endif
