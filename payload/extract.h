/* ******************************************************************
 * extract.h — the entry walk: writes every entry below a folder it is
 * given, and the directory cache.
 ****************************************************************** */
#ifndef TOLBEK_PAYLOAD_EXTRACT_H
#define TOLBEK_PAYLOAD_EXTRACT_H

#include <stddef.h>
#include <stdint.h>

/* Capacity of EntryName, terminator included. */
#define ENTRY_NAME_CAPACITY 1024
/* Bytes of content per WriteFile call. */
#define WRITE_CHUNK_SIZE 32768
/* Paths the directory cache holds at most. */
#define DIRECTORY_CACHE_CAPACITY 1024

/* Where the walk writes. The walk composes each entry's path below
 * `folder_path` (for FirstEntryPath and the lines a failure prints) but
 * creates every file relative to the folder handle, so each lands in the
 * folder the caller made and holds, whatever its name leads to by now. */
struct EntryWalk {
    const wchar_t* folder_path;
    /* The folder, or NULL: then `make_folder` is called once, right before
     * the first file is written, with the first entry's full path (so
     * that a failure can name it), and returns the handle. */
    void* folder;
    void* (*make_folder)(void* context, const wchar_t* first_entry_path);
    /* Called for every file once it is written, with its name relative to
     * the folder and its size; may be NULL. */
    void (*entry_written)(void* context, const wchar_t* name, size_t length, uint64_t size);
    void* context;
};

/* Walks the entry stream and writes every entry below the walk's folder:
 * directories as needed, then the file through WRITE_CHUNK_SIZE pieces.
 * Records the first entry's full path in FirstEntryPath, and returns
 * after the end marker once the frame's checksum vouched for every byte
 * written. All failures end the process. A HANDLE is a void* here: the
 * header is also read by native builds (the fuzzers), which have no
 * windows.h. */
void extract_payload(EntryWalk* walk);

/* Reads the first entry's name alone and records its full path below
 * `folder_path` in FirstEntryPath: all the child needs, and all a parent
 * that runs from a kept folder it did not extract needs. Nothing when the
 * payload holds no entry. */
void read_first_entry(const wchar_t* folder_path);

/* Records `name` (`length` code units, an entry at the top of the folder)
 * as the first entry below `folder_path` in FirstEntryPath, as
 * read_first_entry would have read it, when the caller knows it without
 * reading the payload. */
void record_first_entry(const wchar_t* folder_path, const wchar_t* name, size_t length);

/* The first entry's name, as recorded in FirstEntryPath, relative to the
 * folder it was recorded in; empty before. */
const wchar_t* first_entry_name(void);

/* Closes the file the walk was writing when a failure ended it, so that
 * the failing parent can remove its folder (the file denies deletion while
 * it is open). Main thread only. */
void close_entry_in_progress(void);

/* How the folders a directory check makes are made: with `security`
 * (NULL: inherited from the folder above). With `judged_length` > 0, a
 * level longer than that which exists already when it is to be made was
 * not there when its chain was judged: it counts as made only when
 * `is_private` says so of it, and otherwise sets `appeared` and fails. */
struct NewFolderRule {
    void* security; /* SECURITY_ATTRIBUTES* */
    size_t judged_length;
    bool (*is_private)(const wchar_t* directory);
    bool appeared;
};

/* Makes sure `directory` exists; true when it exists afterwards. Known
 * directories are cached (seeded with {HOME}). `rule` NULL: as entries'
 * folders are made. */
bool ensure_directory(const wchar_t* directory, NewFolderRule* rule);

/* Makes sure every directory above the file `path` exists, from the deepest
 * missing level upwards and back down; true when the file's directory
 * exists afterwards. Iterative, in one path buffer, however deep. */
bool ensure_parent_directories(const wchar_t* path, NewFolderRule* rule);

/* Adds `directory` to the directory cache. */
void remember_directory(const wchar_t* directory);

#endif
