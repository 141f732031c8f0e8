/* ******************************************************************
 * remove_tree.h — removing a folder without ever leaving it.
 ****************************************************************** */
#ifndef TOLBEK_FOLDER_REMOVE_TREE_H
#define TOLBEK_FOLDER_REMOVE_TREE_H

#include <windows.h>
#include <atomic>

/* Capacity of the walk's name buffers, in code units, terminator included:
 * the longest name the system reports for an object. Deeper entries are
 * left alone. */
#define REMOVE_TREE_PATH_CAPACITY 32768

enum TreeRemoval {
    /* The folder is gone (or was never there). */
    TREE_GONE,
    /* Something is left, and every entry that is left was seen to lie
     * inside the folder: another remover may safely try the rest. */
    TREE_LEFT_INSIDE,
    /* Something is left that is a link, a read-only file with other
     * names, or that could not be examined: nothing that follows links or
     * clears attributes may be handed this folder. */
    TREE_LEFT_UNSAFE
};

enum RemoveTreeThreads {
    /* Everything on the calling thread. */
    REMOVE_TREE_ONE_THREAD,
    /* On a larger tree, two more threads check and delete what the walk
     * has opened while the walk goes on: for a removal someone waits for. */
    REMOVE_TREE_DELETING_THREADS
};

/* Deletes the folder `root` (an absolute path) with everything below it,
 * with an iterative walk: no recursion and no shared buffers, so any
 * number of threads may run it at once.
 *
 * It never deletes outside `root`. Each entry is opened as itself (a link
 * is not followed) by its listed name relative to its folder's verified
 * handle, so any name the file system holds is reached, at any depth; it
 * is deleted through that handle only when the system reports the
 * handle's object at the very place the walk expects: the verified
 * folder's name plus the entry's name. A link that the system opens as
 * itself is removed as itself, its target left alone; where the system
 * follows a link anyway (it then reports the target's name), the link is
 * left in place, and so is everything it leads to. A read-only entry is
 * deleted without a change to its attributes where the system can do that
 * (Windows 10 1809 on); elsewhere a read-only entry with a single name
 * loses the attribute and is deleted, and a read-only file with more names
 * (a hard link) is left as it is, since the attribute is also that of its
 * names outside.
 *
 * `stop`, when not NULL, is looked at between entries: once it is true the
 * walk ends early and reports what is left. Failures are not reported
 * beyond the result. */
TreeRemoval remove_tree(const wchar_t* root, const std::atomic<bool>* stop, RemoveTreeThreads threads);

/* Whether the system names the object open as `handle` as the walk expects
 * `path` (an absolute path) to be named: the system's name for the folder
 * that holds it (whatever links lead there) plus its last component. */
bool named_at_path(HANDLE handle, const wchar_t* path);

#endif
