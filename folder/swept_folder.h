/* ******************************************************************
 * swept_folder.h — the record one start's sweep works from (folder/sweep.h),
 * one folder a sweep works in, and taking one folder in it over.
 *
 * The parent fills the plan with plain values before the sweep starts,
 * which reads no launcher state, so a test runs the passes in-process.
 * Apart from folder/sweep.h, so the passes need not include the thread.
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
#include <stdint.h>
#include <atomic>

#include "common/marker.h"
#include "folder/remove_tree.h"
#include "paths/path_buffer.h"

/* Private names of folders one sweep moved aside that it remembers, so
 * that a listing that meets one again (its removal stopped or failed)
 * leaves it; beyond this many, one may be tried once more. */
#define SWEEP_MOVED_NAME_RECORD 16

struct SweepPlan {
    /* This start's extraction folder, absolute. Its parent folder is the
     * one swept; its last component is this start's own name there, which
     * is never taken. Empty: no folder is swept. */
    wchar_t folder[PATH_BUFFER_CAPACITY];
    /* The kept folder F's last component when this start's folder is F or
     * a sibling of F it fell back to (folder/kept_folder.h); empty when
     * the folder is a per-run one. */
    wchar_t kept_name[PATH_BUFFER_CAPACITY];
    /* The folder that holds the splash feedback files: TEMP, as
     * GetTempPathW gives it. Empty: none is swept. */
    wchar_t temp[PATH_BUFFER_CAPACITY];
    /* The launcher's chosen template as packed; NULL for the default one. */
    const wchar_t* chosen_template;
    /* The number of versions a start of the kept folder keeps; 0: all. */
    uint32_t keep_versions;
    /* Whether this start runs from the kept folder F itself (not from a
     * private sibling it fell back to). */
    bool runs_from_kept_folder;
    /* This launcher's payload identity and the application it belongs to
     * (common/marker.h). */
    unsigned char payload[MARKER_IDENTITY_SIZE];
    uint64_t application;
};

/* The private names a sweep gave, as FNV-1a hashes of their code units. */
struct MovedNames {
    uint64_t hashes[SWEEP_MOVED_NAME_RECORD];
    int count;
};

/* One start's sweep: its plan, what it moved aside, and the thread that
 * runs it. A record starts zeroed. */
struct StaleSweep {
    SweepPlan plan;
    MovedNames moved;
    HANDLE thread;
    /* Set to end the sweep early: looked at between entries. */
    std::atomic<bool> stop;
};

struct SweptFolder {
    wchar_t folder[PATH_BUFFER_CAPACITY];   /* the folder swept, no trailing backslash */
    wchar_t own_name[PATH_BUFFER_CAPACITY]; /* this start's own folder's name in it, or "" */
    wchar_t path[PATH_BUFFER_CAPACITY];     /* an entry, then its private name */
    WIN32_FIND_DATAW found;                 /* the entry just listed */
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
