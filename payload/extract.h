/* ******************************************************************
 * extract.h — the entry walk: writes every entry below TargetDirectory.
 ****************************************************************** */
#ifndef TOLBEK_PAYLOAD_EXTRACT_H
#define TOLBEK_PAYLOAD_EXTRACT_H

#include <stddef.h>

/* Capacity of EntryName, terminator included. */
#define ENTRY_NAME_CAPACITY 1024
/* Bytes of content per WriteFile call. */
#define WRITE_CHUNK_SIZE 32768
/* Paths the directory cache holds at most. */
#define DIRECTORY_CACHE_CAPACITY 1024

/* Walks the entry stream. Both roles record the first entry's full path in
 * FirstEntryPath; the child returns right there. The parent makes
 * TargetDirectory before its first entry (make_target_directory), writes
 * every entry (directories as needed, then the file through
 * WRITE_CHUNK_SIZE pieces) and returns after the end marker. All failures
 * end the process. */
void extract_payload(void);

/* Reads the first entry's name alone and records its full path in
 * FirstEntryPath, as the child does: for a parent that runs from a kept
 * folder it did not extract. Nothing when the payload holds no entry. */
void read_first_entry(void);

/* Records `name` (`length` code units, an entry at the top of the folder)
 * as the first entry in FirstEntryPath, as read_first_entry would have
 * read it, when the caller knows it without reading the payload. */
void record_first_entry(const wchar_t* name, size_t length);

/* The first entry's name, as recorded in FirstEntryPath, relative to the
 * folder it was recorded in; empty before. */
const wchar_t* first_entry_name(void);

/* The parent's creation of TargetDirectory, new, as a handle
 * (folder/folder_handle.h) with the private folder's security
 * (folder/private_folder.h); missing ancestors are made first with the
 * same security. A folder or file of that name that exists already ends
 * the process with the unpack failure (its code ERROR_ALREADY_EXISTS) and
 * nothing is written into it; any other reason ends it with the open
 * failure of EntryPath. The handle becomes this process's hold on the
 * folder (launcher/cleanup.h); the folder is cached. */
void make_target_directory(void);

/* Closes the file the walk was writing when a failure ended it, so that
 * the failing parent can remove its folder (the file denies deletion while
 * it is open). Main thread only. */
void close_entry_in_progress(void);

/* The handle make_target_directory made, or NULL. A HANDLE: the header
 * is also read by native builds (the fuzzers), which have no windows.h. */
void* target_folder_handle(void);

/* The folder handle was replaced (the old one closed) by `folder`. */
void target_folder_handle_changed(void* folder);

/* The chain above TargetDirectory was judged (folder/folder_trust.h) and
 * its deepest existing level is `existing` units long: make_target_directory
 * makes every deeper level new; one that somebody made after the
 * judgement is judged as itself, and refused (as a folder that exists
 * already) unless it is private. */
void expect_missing_ancestors_below(size_t existing);

/* Makes sure `directory` exists; true when it exists afterwards. Known
 * directories are cached (seeded with {HOME}). */
bool ensure_directory(const wchar_t* directory);

/* Makes sure every directory above the file `path` exists, from the deepest
 * missing level upwards and back down; true when the file's directory
 * exists afterwards. Iterative, in one path buffer, however deep. */
bool ensure_parent_directories(const wchar_t* path);

#endif
