/* ******************************************************************
 * extract.cpp — the entry walk and the directory cache.
 *
 * Entry record as the walk reads it (see common/payload_layout.h):
 *   name: UTF-16LE code units, read two bytes at a time, up to a 0 unit;
 *   size: u64 little-endian; content: `size` bytes.
 * An empty name is the end marker.
 ****************************************************************** */
#include "payload/extract.h"

#include <windows.h>
#include <stdint.h>
#include <stdlib.h>
#include <wchar.h>

#include "launcher/fatal.h"
#include "launcher/state.h"
#include "paths/path_buffer.h"
#include "paths/template.h"
#include "launcher/cleanup.h"
#include "payload/entry_name.h"
#include "folder/folder_handle.h"
#include "common/payload_layout.h"
#include "folder/folder_trust.h"
#include "folder/kept_folder.h"
#include "folder/private_folder.h"
#include "payload/stream.h"

static wchar_t EntryName[ENTRY_NAME_CAPACITY];
static size_t EntryNameLength;
static wchar_t EntryPath[PATH_BUFFER_CAPACITY];
/* Code units of TargetDirectory and one backslash at the start of
 * EntryPath; 0 until the first entry's path is composed. */
static size_t EntryPathPrefix;
static unsigned char WriteChunk[WRITE_CHUNK_SIZE];

/*-*******************************************************
 *  Directory cache
 *********************************************************/

/* Directories known to exist, without trailing backslash; entry 0 is the
 * user's home. Compared code unit by code unit, so with regard to case.
 * Entries are never removed or released. */
static wchar_t* DirectoryCache[DIRECTORY_CACHE_CAPACITY];
static int32_t DirectoryCacheCount;

/* Adds a heap copy of `directory` while there is room. A copy that cannot
 * be allocated leaves the path uncached: it only costs a CreateDirectoryW
 * call the next time, never a wrong answer. */
static void cache_directory(const wchar_t* directory)
{
    if (DirectoryCacheCount >= DIRECTORY_CACHE_CAPACITY) return;
    wchar_t* copy = _wcsdup(directory);
    if (copy == NULL) return;
    DirectoryCache[DirectoryCacheCount++] = copy;
}

/* Seeds the cache with {HOME} at the first directory check, so the upward
 * search for an existing ancestor stops at the home directory. */
static void seed_directory_cache(void)
{
    static wchar_t home[PATH_BUFFER_CAPACITY];
    if (!expand_template(home, HOME_TEMPLATE, PATH_BUFFER_CAPACITY)) fatal_expand_failure(HOME_TEMPLATE);
    cache_directory(home);
}

static bool directory_is_cached(const wchar_t* directory)
{
    for (int32_t i = 0; i < DirectoryCacheCount; i++) {
        if (wcscmp(DirectoryCache[i], directory) == 0) return true;
    }
    return false;
}

/* The security a folder that the walk creates gets: NULL (inherited from
 * the folder above) below TargetDirectory; the private descriptor while
 * the extraction folder's missing ancestors are made, so that nobody else
 * gains the right to rename an ancestor of it. */
static SECURITY_ATTRIBUTES* NewFolderSecurity;

/* Length of the deepest ancestor of TargetDirectory that existed when its
 * chain was judged (folder/folder_trust.h); 0 when none was judged. */
static size_t CheckedAncestorLength;
/* Set when an ancestor below that length existed by the time it was made,
 * and is not private. */
static bool AncestorAppeared;

void expect_missing_ancestors_below(size_t existing)
{
    CheckedAncestorLength = existing;
}

bool ensure_directory(const wchar_t* directory)
{
    if (DirectoryCacheCount == 0) seed_directory_cache();
    if (directory_is_cached(directory)) return true;
    /* A drive designator such as "C:" always exists. */
    if (directory[0] != L'\0' && directory[1] == L':' && directory[2] == L'\0') return true;
    if (!CreateDirectoryW(directory, NewFolderSecurity)) {
        DWORD code = GetLastError();
        if (code != ERROR_ALREADY_EXISTS) return false;
        /* An ancestor that was missing when the chain was judged is made
         * here, new; one that somebody made meanwhile was never judged and
         * may be theirs, or a link of theirs: it is judged now, as itself
         * (another start of this user makes it private, as this one
         * would). */
        if (NewFolderSecurity != NULL && CheckedAncestorLength != 0 && wcslen(directory) > CheckedAncestorLength &&
            !ancestor_level_is_private(directory)) {
            AncestorAppeared = true;
            SetLastError(code);
            return false;
        }
    }
    cache_directory(directory);
    return true;
}

/* Position of the last backslash of `path` before `end`, looking at
 * positions 1 and above (a backslash at position 0 does not count); 0 when
 * there is none. */
static size_t last_separator(const wchar_t* path, size_t end)
{
    while (end > 1 && path[end - 1] != L'\\') end--;
    return end > 1 ? end - 1 : 0;
}

bool ensure_parent_directories(const wchar_t* path)
{
    /* One buffer for the whole walk, cut at a backslash per level on the
     * way up and mended on the way down: a deep chain of missing folders
     * costs no stack. */
    wchar_t parent[PATH_BUFFER_CAPACITY];
    path_copy(parent, PATH_BUFFER_CAPACITY, path);
    size_t deepest = last_separator(parent, wcslen(parent));
    if (deepest == 0) return true;
    parent[deepest] = L'\0';
    if (ensure_directory(parent)) return true;

    /* Up until a level exists; a level with nothing above it is tried once
     * more, as the walk comes back to it. */
    size_t level = deepest;
    bool exists = false;
    for (;;) {
        size_t above = last_separator(parent, level);
        if (above == 0) {
            exists = ensure_directory(parent);
            break;
        }
        parent[above] = L'\0';
        level = above;
        if (ensure_directory(parent)) break;
    }
    /* Down again, each level once; the deepest one's answer counts. */
    while (level < deepest) {
        parent[level] = L'\\';
        level += wcslen(parent + level);
        exists = ensure_directory(parent);
    }
    return exists;
}

/*-*******************************************************
 *  The extraction folder
 *********************************************************/

/* The parent's handle on TargetDirectory from its creation on (see
 * folder/folder_handle.h); NULL until it is made. Every file is created
 * relative to it. */
static HANDLE TargetFolder;

/* The target folder's creation failed with `code`: a folder (or a file) of
 * that name that was already there is refused as an unpack failure; any
 * other reason is the failure to open the first entry, which is what the
 * open would have reported. */
[[noreturn]] static void refuse_target_directory(DWORD code)
{
    if (code != ERROR_ALREADY_EXISTS) fatal_open_failure(EntryPath);
    SetLastError(code);
    fatal_unpack_failure();
}

void make_target_directory(void)
{
    if (DirectoryCacheCount == 0) seed_directory_cache();
    SECURITY_ATTRIBUTES attributes;
    DWORD code = private_folder_attributes(&attributes);
    if (code != ERROR_SUCCESS) {
        SetLastError(code);
        fatal_unpack_failure();
    }
    /* A kept folder's private sibling is renamed into place through this
     * handle, so it needs the right to delete (rename) the folder. */
    bool renamable = kept_folder_path() != NULL;
    /* Created new, never taken over: whatever already has this name may
     * belong to someone else and hold files of theirs. */
    /* A level above that was missing when the chain was judged is made by
     * the walk below, which refuses one that appeared meanwhile; the
     * folder is not created in it first. */
    size_t parent_length = last_separator(TargetDirectory, wcslen(TargetDirectory));
    bool judged_missing = CheckedAncestorLength != 0 && parent_length > CheckedAncestorLength;
    HANDLE folder = judged_missing ? INVALID_HANDLE_VALUE
                                   : folder_create(TargetDirectory, attributes.lpSecurityDescriptor, renamable);
    if (folder == INVALID_HANDLE_VALUE) {
        code = judged_missing ? ERROR_PATH_NOT_FOUND : GetLastError();
        if (code == ERROR_ALREADY_EXISTS) refuse_target_directory(code);
        /* Missing ancestors get the private descriptor too. */
        NewFolderSecurity = &attributes;
        ensure_parent_directories(TargetDirectory);
        NewFolderSecurity = NULL;
        if (AncestorAppeared) refuse_target_directory(ERROR_ALREADY_EXISTS);
        folder = folder_create(TargetDirectory, attributes.lpSecurityDescriptor, renamable);
        if (folder == INVALID_HANDLE_VALUE) refuse_target_directory(GetLastError());
    }
    TargetFolder = folder;
    /* The handle is the hold: nobody renames or deletes the folder while
     * this process runs. */
    hold_target_directory_handle(folder);
    cache_directory(TargetDirectory);
}

void* target_folder_handle(void)
{
    return TargetFolder;
}

void target_folder_handle_changed(void* folder)
{
    TargetFolder = folder;
}

/*-*******************************************************
 *  Entry walk
 *********************************************************/

/* Reads the next name into EntryName; false at the end marker. A name
 * longer than EntryName holds ends the process. */
static bool read_entry_name(void)
{
    size_t length = 0;
    for (;;) {
        uint16_t unit = 0;
        payload_read(&unit, sizeof(unit));
        if (unit == PAYLOAD_NAME_TERMINATOR) {
            EntryName[length] = L'\0';
            EntryNameLength = length;
            return length > 0;
        }
        if (length + 1 >= ENTRY_NAME_CAPACITY) runtime_abort();
        EntryName[length++] = (wchar_t)unit;
    }
}

static uint64_t read_entry_size(void)
{
    unsigned char bytes[PAYLOAD_SIZE_FIELD_BYTES];
    payload_read(bytes, sizeof(bytes));
    uint64_t size = 0;
    for (int i = PAYLOAD_SIZE_FIELD_BYTES - 1; i >= 0; i--) size = (size << 8) | bytes[i];
    return size;
}

/* Copies `size` bytes of content into the open file in WRITE_CHUNK_SIZE
 * pieces. A write that fails, or reports fewer bytes than it was given,
 * would leave a silently truncated file: both are the unpack failure. */
static void write_entry_content(HANDLE file, uint64_t size)
{
    while (size > 0) {
        DWORD chunk = size < WRITE_CHUNK_SIZE ? (DWORD)size : WRITE_CHUNK_SIZE;
        payload_read(WriteChunk, chunk);
        DWORD written = 0;
        if (!WriteFile(file, WriteChunk, chunk, &written, NULL)) fatal_unpack_failure();
        if (written != chunk) {
            /* WriteFile succeeded without an error code of its own; name the
             * reason it gives for a short write on a full volume. */
            SetLastError(ERROR_DISK_FULL);
            fatal_unpack_failure();
        }
        size -= chunk;
    }
}

/* The folder of the entry written last, known to exist, as the first
 * LastFolderLength code units of LastFolder. The entries come folder by
 * folder, so most of them need no directory check at all. */
static wchar_t LastFolder[PATH_BUFFER_CAPACITY];
static size_t LastFolderLength;

/* Makes the folders above EntryPath, whose folder part is its first
 * `folder` code units, unless they are the last entry's. */
static void ensure_entry_folder(size_t folder)
{
    if (folder == LastFolderLength && wmemcmp(EntryPath, LastFolder, folder) == 0) return;
    LastFolderLength = 0;
    if (!ensure_parent_directories(EntryPath)) return;
    wmemcpy(LastFolder, EntryPath, folder);
    LastFolderLength = folder;
}

/* The file being written, while its content is copied; a failure in the
 * middle leaves it open until close_entry_in_progress. */
static HANDLE EntryFile;

static void write_entry(uint64_t size, size_t folder)
{
    if (TargetFolder == NULL) make_target_directory();
    ensure_entry_folder(folder);
    /* Relative to the held folder, so the file lands in the folder this
     * process made whatever its name leads to by now. Others may write but
     * not read or delete the file while it is written; an existing file is
     * truncated and replaced. */
    HANDLE file = folder_create_file(TargetFolder, EntryName, EntryNameLength, false);
    if (file == INVALID_HANDLE_VALUE) fatal_open_failure(EntryPath);
    EntryFile = file;
    write_entry_content(file, size);
    EntryFile = NULL;
    CloseHandle(file);
}

void close_entry_in_progress(void)
{
    HANDLE file = EntryFile;
    EntryFile = NULL;
    if (file != NULL) CloseHandle(file);
}

/* EntryPath = TargetDirectory + "\" + EntryName; aborts when it does not
 * fit. The prefix is composed once, at the first entry. Returns the length
 * of its folder part (up to the last backslash). */
static size_t compose_entry_path(void)
{
    if (EntryPathPrefix == 0) {
        EntryPath[0] = L'\0';
        path_copy(EntryPath, PATH_BUFFER_CAPACITY, TargetDirectory);
        path_append_char(EntryPath, PATH_BUFFER_CAPACITY, L'\\');
        EntryPathPrefix = wcslen(EntryPath);
    }
    if (EntryPathPrefix + EntryNameLength + 1 > PATH_BUFFER_CAPACITY) runtime_abort();
    wmemcpy(EntryPath + EntryPathPrefix, EntryName, EntryNameLength + 1);
    return last_separator(EntryPath, EntryPathPrefix + EntryNameLength);
}

void read_first_entry(void)
{
    entry_names_forget();
    if (!read_entry_name()) return;
    check_entry_name(EntryName, EntryNameLength);
    compose_entry_path();
    path_copy(FirstEntryPath, PATH_BUFFER_CAPACITY, EntryPath);
}

void record_first_entry(const wchar_t* name, size_t length)
{
    if (length >= ENTRY_NAME_CAPACITY) runtime_abort();
    wmemcpy(EntryName, name, length);
    EntryName[length] = L'\0';
    EntryNameLength = length;
    compose_entry_path();
    path_copy(FirstEntryPath, PATH_BUFFER_CAPACITY, EntryPath);
}

const wchar_t* first_entry_name(void)
{
    return FirstEntryPath[0] == L'\0' ? L"" : FirstEntryPath + EntryPathPrefix;
}

void extract_payload(void)
{
    /* Names clash within one payload; a process may walk more than one. */
    entry_names_forget();
    while (read_entry_name()) {
        /* Nothing is created for a name the packer would have refused. */
        check_entry_name(EntryName, EntryNameLength);
        size_t folder = compose_entry_path();
        if (FirstEntryPath[0] == L'\0') {
            path_copy(FirstEntryPath, PATH_BUFFER_CAPACITY, EntryPath);
            /* The child needs nothing but the first name. */
            if (Role == ROLE_CHILD) return;
        }
        uint64_t size = read_entry_size();
        write_entry(size, folder);
        kept_note_entry(EntryName, EntryNameLength, size);
    }
    /* The parent vouches for every byte it wrote: the frame's checksum. */
    if (Role == ROLE_PARENT) payload_finish();
}
