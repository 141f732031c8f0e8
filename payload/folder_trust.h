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
 *   - its ancestors (ancestors_are_private): every existing one, up to and
 *     with the root, is owned by the user, the default owner, SYSTEM,
 *     Administrators or TrustedInstaller, and lets nobody else delete,
 *     rename (delete a child), or re-permission it.
 * The rules read the DACL as the system stores it; inherit-only ACEs
 * apply to objects below, not to the folder, and are skipped.
 ****************************************************************** */
#ifndef TOLBEK_PAYLOAD_FOLDER_TRUST_H
#define TOLBEK_PAYLOAD_FOLDER_TRUST_H

#include <windows.h>

/* Whether the folder open as `folder` (READ_CONTROL access) meets the
 * first rule above. */
bool folder_is_private(HANDLE folder);

/* Whether every existing ancestor of the absolute path `folder` meets the
 * second rule above. A missing ancestor does not count: the launcher makes
 * it with the private descriptor. */
bool ancestors_are_private(const wchar_t* folder);

#endif
