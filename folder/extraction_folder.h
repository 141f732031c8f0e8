/* ******************************************************************
 * extraction_folder.h — the one record of the folder a start runs from.
 *
 * Every step of the folder's life (below, and folder/kept_folder.h) takes
 * this record as a parameter: the launcher's is TargetFolder
 * (launcher/target_folder.h), a test makes its own (folder_record_init).
 *
 * The folder is tracked by the handle that made or checked it (the hold),
 * not by its name: whoever may rename the folder, or one of its ancestors,
 * could put a folder of their own under that name between two steps. The
 * hold shares no deletion, so while it is open nobody renames or deletes
 * the folder, which is also what tells a sweeping launcher that the folder
 * is in use.
 *
 * Threads: the main thread writes the record until the console handler is
 * registered; from then on a handler thread may take the hold out (an
 * atomic exchange, so exactly one thread closes it) and read `path` and
 * `kept`, which no longer change.
 ****************************************************************** */
#ifndef TOLBEK_FOLDER_EXTRACTION_FOLDER_H
#define TOLBEK_FOLDER_EXTRACTION_FOLDER_H

#include <windows.h>
#include <stddef.h>
#include <stdint.h>
#include <atomic>

#include "folder/folder_handle.h"
#include "paths/path_buffer.h"
#include "payload/extract.h"

/* Bytes of the payload identity (the settings record). */
#define KEPT_IDENTITY_SIZE 16

/* The list part of a kept folder's marker, built while the entries are
 * written ("<size>\t<name>\n" per file). */
struct KeptListing {
    wchar_t* units;
    size_t length, capacity;
    bool recording; /* an extraction into a private sibling is under way */
};

struct ExtractionFolder {
    /* The folder's absolute path as this process uses it: expanded and
     * normalised, then final once the folder is made, adopted or found
     * complete. A PATH_BUFFER_CAPACITY buffer the record does not own. */
    wchar_t* path;
    /* This process's handle on the folder, without delete sharing; NULL
     * until the folder is made or held. */
    std::atomic<HANDLE> hold;
    /* `path` names a kept folder that this process did not make for this
     * start alone: it is never removed. Only goes false -> true. */
    std::atomic<bool> kept;
    /* The kept folder F while `path` may be its private sibling P; empty
     * for a per-run folder, or after a kept template fell back to TEMP. */
    wchar_t kept_path[PATH_BUFFER_CAPACITY];
    /* Code units of the deepest ancestor of `path` that existed when its
     * chain was judged (chosen_folder_chain_trusted); 0 when none was. */
    size_t judged_length;
    /* The payload this launcher carries, and the application it belongs
     * to (common/marker.h). */
    unsigned char payload_identity[KEPT_IDENTITY_SIZE];
    uint64_t application;
    /* The identity of the kept folder the last look judged stale: the only
     * folder a retirement may rename. Empty when there is none. */
    wchar_t stale_identity[FOLDER_IDENTITY_CAPACITY];
    /* The first file a complete kept folder's marker lists, when it lies
     * at the top of the folder; length 0 otherwise. */
    wchar_t first_listed[ENTRY_NAME_CAPACITY];
    size_t first_listed_length;
    KeptListing listing;
};

/* Resets `folder` to a record over the buffer `path`, which it leaves as
 * it is: no hold, per-run, nothing judged. */
void folder_record_init(ExtractionFolder* folder, wchar_t* path);

/*-*******************************************************
 *  Judging and making
 *********************************************************/

/* Parent, with folder->path expanded from a chosen template and final:
 * true when every existing ancestor is trusted (ancestor_chain_is_private,
 * folder/folder_trust.h), since everything after the checks reaches the
 * folder by its path (the child's load, the application's loads by name,
 * the program's start, a stale kept folder's retirement); the record then
 * knows which levels it judged. False otherwise, and folder->path is then
 * the default template's per-run folder in TEMP, which is not judged: TEMP
 * is the user's own. */
bool chosen_folder_chain_trusted(ExtractionFolder* folder);

/* Fills `attributes` (handle not inheritable) with the private folder's
 * security descriptor: absolute, with a protected DACL (SE_DACL_PROTECTED)
 * whose ACEs grant FILE_ALL_ACCESS to the current user and to SYSTEM (and,
 * inside an AppContainer, to that AppContainer), each OBJECT_INHERIT_ACE |
 * CONTAINER_INHERIT_ACE, so everything made below grants exactly the same.
 * No ACE of the folder above reaches it, so a TEMP that every user may
 * write (the system's own, for a service) gives nobody else a way in.
 * Owner and group are left to the system's defaults. The descriptor and
 * its DACL live in module-level storage and stay valid for the rest of the
 * process; a second call builds them anew. Returns ERROR_SUCCESS, or the
 * system error code of the call that failed (the process token cannot be
 * read, or a SID does not fit). */
DWORD private_folder_attributes(SECURITY_ATTRIBUTES* attributes);

/* Creates folder->path new, as a handle (folder/folder_handle.h) with the
 * private folder's security (above), which becomes the record's hold; a
 * kept folder's private sibling gets the right to be renamed through it.
 * Missing ancestors are made first with the same security; a level that
 * was missing when the chain was judged but exists by the time it is made
 * is judged as itself and refused, like a folder that exists already,
 * unless it is private. Anything of the folder's name that exists already
 * ends the process with the unpack failure (its code ERROR_ALREADY_EXISTS)
 * and nothing is written into it; any other reason ends it with the open
 * failure of `first_entry_path`, as the first entry's open would. Returns
 * the hold. */
HANDLE folder_make(ExtractionFolder* folder, const wchar_t* first_entry_path);

/* The entry walk (payload/extract.h) into folder->path, made with
 * folder_make right before the first file is written. While the record's
 * listing is recording (an extraction into a kept folder's private
 * sibling), every file written joins it. All failures end the process. */
void folder_extract(ExtractionFolder* folder);

/*-*******************************************************
 *  The hold
 *********************************************************/

/* Makes `handle`, a handle on the folder without delete sharing, the
 * record's hold; a previous hold is closed. */
void folder_hold_handle(ExtractionFolder* folder, HANDLE handle);

/* Opens folder->path without delete sharing as the hold, unless the
 * record holds its folder already; silent when it cannot be opened. */
void folder_hold_by_path(ExtractionFolder* folder);

/* Takes the hold out (NULL when there is none): the caller owns it. */
HANDLE folder_take_hold(ExtractionFolder* folder);

/*-*******************************************************
 *  Handing over
 *
 *  The child loads the application from the folder the parent made and
 *  holds, and from no other; it never picks a folder of its own from a
 *  chosen template. Any difference ends the child with the load failure
 *  before anything of the folder is loaded.
 *********************************************************/

/* Parent, with folder->path final (held, or held from here on): publishes
 * the hold's identity (volume serial and file id) in
 * TOLBEK_ONEFILE_FOLDER_ID and, with `chosen_template` (the launcher
 * carries a template of its own), the folder's name in
 * TOLBEK_ONEFILE_TARGET. */
void publish_target_folder(ExtractionFolder* folder, bool chosen_template);

/* Child of a launcher with a chosen template, with folder->path
 * expanded from it (the kept folder F, or the per-run folder): takes the
 * parent's folder from TOLBEK_ONEFILE_TARGET when it is F itself, F's
 * private sibling "F~new-<parent id>-<random>", or the default per-run
 * folder in TEMP of this launch; ends with the load failure otherwise. */
void adopt_parent_folder(ExtractionFolder* folder);

/* Child: opens folder->path as itself (a link in its place is compared, not
 * followed) without delete sharing, as its hold, when it has the identity
 * TOLBEK_ONEFILE_FOLDER_ID names; ends with the load failure otherwise
 * (ERROR_FILE_INVALID for another folder). */
void verify_parent_folder(ExtractionFolder* folder);

/*-*******************************************************
 *  Removal
 *********************************************************/

/* Pause between two delete attempts, and how many repeats follow the first. */
#define DELETE_RETRY_PAUSE_MS 100
#define DELETE_RETRY_COUNT 20

/* Deletes folder->path recursively: up to 21 attempts, 100 ms apart, while
 * it still exists as a directory. Each attempt is the link-safe walk
 * (folder/remove_tree.h), then the shell's delete for what is left only
 * when the walk saw all of it inside the folder (TREE_LEFT_INSIDE). The
 * hold is closed first; when the path no longer names the held folder (a
 * rename got past the hold), nothing is removed. Safe on any thread. */
void folder_remove(ExtractionFolder* folder);

#endif
