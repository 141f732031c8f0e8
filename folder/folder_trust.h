/* ******************************************************************
 * folder_trust.h — whether anybody but this user can have changed a
 * folder.
 *
 * A kept folder is reused without being written again, so what it holds
 * runs as this user. It is trusted only when nobody else can have written
 * it, and nobody else can swap it for a folder of their own:
 *   - the folder itself (folder_is_private): owned by the user (or the
 *     token's default owner, which is Administrators for an elevated
 *     administrator), no ACE that lets a SID other than the user, the
 *     default owner, SYSTEM, Administrators or this process's AppContainer
 *     write, delete or re-permission anything, and a mandatory label no
 *     lower than the process's own level (at most medium: an unlabelled
 *     object counts as medium);
 *   - its ancestors (ancestor_chain_is_private): every existing one, up to and
 *     with the root, is a plain folder (no link, junction or other reparse
 *     point: each is opened as itself, never followed), owned by the user,
 *     the default owner, SYSTEM, Administrators or TrustedInstaller, and
 *     lets nobody else delete, rename (delete a child), or re-permission
 *     it. Such a chain cannot be changed by anybody else, so the folder's
 *     path keeps leading to the folder the checks judged.
 * The rules read the DACL as the system stores it; inherit-only ACEs
 * apply to objects below, not to the folder, and are skipped.
 ****************************************************************** */
#ifndef TOLBEK_FOLDER_FOLDER_TRUST_H
#define TOLBEK_FOLDER_FOLDER_TRUST_H

#include <windows.h>

#include "paths/path_buffer.h"

/* Whether the file or folder open as `handle` is no reparse point (no
 * link, no junction) and, with `folder`, is a folder; false when its
 * attributes cannot be read. */
bool is_plain_object(HANDLE handle, bool folder);

/* Whether the folder open as `folder` (READ_CONTROL access) meets the
 * first rule above. */
bool folder_is_private(HANDLE folder);

/* Whether the existing folder `path`, one ancestor, meets the second rule
 * above (opened as itself). */
bool ancestor_level_is_private(const wchar_t* path);

/* Whether every existing ancestor of the absolute path `folder` meets the
 * second rule above; a missing one does not count, the launcher makes it
 * with the private descriptor. `*existing` is the length of the deepest
 * ancestor that exists (as the path is cut at a backslash, "C:" for a
 * drive's root), 0 when the answer is false; the levels below it are
 * missing and must be made new. When an ancestor is not trusted,
 * `untrusted` (PATH_BUFFER_CAPACITY units, or NULL) names it. */
bool ancestor_chain_is_private(const wchar_t* folder, size_t* existing, wchar_t* untrusted);

#endif
