/* ******************************************************************
 * folder_handle.h — the extraction folder held as a handle (the hold:
 * folder/extraction_folder.h): created new as one, filled relative to it,
 * renamed through it, and known by its identity.
 ****************************************************************** */
#ifndef TOLBEK_FOLDER_FOLDER_HANDLE_H
#define TOLBEK_FOLDER_FOLDER_HANDLE_H

#include <windows.h>
#include <stddef.h>

/* Text capacity of a folder identity: the volume serial (16 hex digits),
 * "-", the file id (32 hex digits), terminator. */
#define FOLDER_IDENTITY_CAPACITY 52

/* Creates the folder `path` (absolute, Win32 form) new, with `descriptor`,
 * and returns a handle to it: list, add files and folders, read
 * attributes and the descriptor; DELETE as well when `renamable` (the
 * handle can then rename the folder). Reading and writing are shared,
 * deleting is not, as for a hold. An existing file or folder of that name
 * is never taken over (ERROR_ALREADY_EXISTS). INVALID_HANDLE_VALUE with the
 * system's code in GetLastError on failure. */
HANDLE folder_create(const wchar_t* path, PSECURITY_DESCRIPTOR descriptor, bool renamable);

/* Creates (or truncates and replaces) the file `name` of `length` code
 * units, a path relative to `folder`, for writing: others may write but
 * not read or delete it. INVALID_HANDLE_VALUE with GetLastError set on
 * failure. */
HANDLE folder_create_file(HANDLE folder, const wchar_t* name, size_t length, bool create_new);

/* Opens the existing file `name` of `length` code units, a path relative
 * to `folder`, as itself (a link there is not followed), to read: others
 * may read it (and start it) but neither write, rename nor delete it while
 * the handle is open. INVALID_HANDLE_VALUE with GetLastError set on
 * failure. */
HANDLE folder_pin_file(HANDLE folder, const wchar_t* name, size_t length);

/* Opens the file or folder of the system's own name `native` ("\Device\
 * ...", "\??\C:\...") to read its attributes, sharing everything.
 * INVALID_HANDLE_VALUE with GetLastError set on failure. */
HANDLE file_open_native(const wchar_t* native);

/* Renames the folder open as `folder` (opened with DELETE access) to the
 * absolute path `target`, which must not exist. False with GetLastError
 * set on failure. */
bool folder_rename(HANDLE folder, const wchar_t* target);

/* A new handle on the same folder as `folder`, without DELETE access and
 * without delete sharing: a hold (folder/extraction_folder.h). The old
 * handle is closed whatever the outcome; INVALID_HANDLE_VALUE on failure. */
HANDLE folder_settle_hold(HANDLE folder);

/* Opens `path` as itself (a link there is not followed, but compared)
 * with `access` and `share`, and returns the handle when the object has
 * the identity `identity` (folder_identity's text): the one check that a
 * name still leads to the object that was checked or is held.
 * INVALID_HANDLE_VALUE otherwise, with GetLastError set: the open's or the
 * identity query's code, or ERROR_FILE_INVALID when another object has
 * that name (or `identity` is NULL). */
HANDLE folder_open_identified(const wchar_t* path, DWORD access, DWORD share, const wchar_t* identity);

/* Whether `path` names the folder open as `folder` (same identity),
 * looked at as itself, without following a link. */
bool folder_is_named(HANDLE folder, const wchar_t* path);

/* Writes the identity of the file or folder open as `handle` (volume
 * serial and file id) as text into `text`; false when the system gives
 * none. */
bool folder_identity(HANDLE handle, wchar_t text[FOLDER_IDENTITY_CAPACITY]);

#endif
