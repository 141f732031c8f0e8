/* ******************************************************************
 * extract.cpp — the entry walk over the entry stream (its records:
 * common/payload_layout.h) and the directory cache.
 ****************************************************************** */
#include "payload/extract.h"

#include <windows.h>
#include <stdint.h>
#include <stdlib.h>
#include <wchar.h>

#include "common/little_endian.h"
#include "common/payload_layout.h"
#include "folder/folder_handle.h"
#include "launcher/fatal.h"
#include "launcher/state.h"
#include "paths/path_buffer.h"
#include "paths/template.h"
#include "payload/entry_name.h"
#include "payload/stream.h"

static wchar_t EntryName[ENTRY_NAME_CAPACITY];
static size_t EntryNameLength;
static wchar_t EntryPath[PATH_BUFFER_CAPACITY];
/* Code units of the walk's folder path and one backslash at the start of
 * EntryPath, once an entry's path is composed. */
static size_t EntryPathPrefix;
static unsigned char WriteChunk[WRITE_CHUNK_SIZE];

/*-*******************************************************
 *  Directory cache
 *********************************************************/

/* Directories known to exist, without trailing backslash, compared code unit
 * by code unit (so with regard to case); never removed or released. */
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

void remember_directory(const wchar_t* directory)
{
    if (DirectoryCacheCount == 0) seed_directory_cache();
    cache_directory(directory);
}

bool ensure_directory(const wchar_t* directory, NewFolderRule* rule)
{
    if (DirectoryCacheCount == 0) seed_directory_cache();
    if (directory_is_cached(directory)) return true;
    /* A drive designator such as "C:" always exists. */
    if (directory[0] != L'\0' && directory[1] == L':' && directory[2] == L'\0') return true;
    SECURITY_ATTRIBUTES* security = rule != NULL ? (SECURITY_ATTRIBUTES*)rule->security : NULL;
    if (!CreateDirectoryW(directory, security)) {
        DWORD code = GetLastError();
        if (code != ERROR_ALREADY_EXISTS) return false;
        /* Made meanwhile by somebody, it may be theirs, or a link of theirs:
         * judged now, as itself. A private one is taken, since another
         * start of this user makes it private, as this one would. */
        if (rule != NULL && rule->judged_length != 0 && wcslen(directory) > rule->judged_length &&
            !rule->is_private(directory)) {
            rule->appeared = true;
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

bool ensure_parent_directories(const wchar_t* path, NewFolderRule* rule)
{
    wchar_t parent[PATH_BUFFER_CAPACITY];
    path_copy(parent, PATH_BUFFER_CAPACITY, path);
    size_t deepest = last_separator(parent, wcslen(parent));
    if (deepest == 0) return true;
    parent[deepest] = L'\0';
    if (ensure_directory(parent, rule)) return true;

    /* Up until a level exists; a level with nothing above it is tried once
     * more, as the walk comes back to it. */
    size_t level = deepest;
    bool exists = false;
    for (;;) {
        size_t above = last_separator(parent, level);
        if (above == 0) {
            exists = ensure_directory(parent, rule);
            break;
        }
        parent[above] = L'\0';
        level = above;
        if (ensure_directory(parent, rule)) break;
    }
    /* Down again, each level once; the deepest one's answer counts. */
    while (level < deepest) {
        parent[level] = L'\\';
        level += wcslen(parent + level);
        exists = ensure_directory(parent, rule);
    }
    return exists;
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
    return read_le64(bytes);
}

/* A write that fails, or reports fewer bytes than it was given, would leave
 * a silently truncated file: both are the unpack failure. */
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
    if (!ensure_parent_directories(EntryPath, NULL)) return;
    wmemcpy(LastFolder, EntryPath, folder);
    LastFolderLength = folder;
}

/* The file being written, while its content is copied; a failure in the
 * middle leaves it open until close_entry_in_progress. */
static HANDLE EntryFile;

static void write_entry(EntryWalk* walk, uint64_t size, size_t folder)
{
    if (walk->folder == NULL) walk->folder = walk->make_folder(walk->context, EntryPath);
    ensure_entry_folder(folder);
    HANDLE file = folder_create_file((HANDLE)walk->folder, EntryName, EntryNameLength, false);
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

/* EntryPath = `folder_path` + "\" + EntryName; aborts when it does not
 * fit. Returns the length of its folder part (up to the last backslash). */
static size_t compose_entry_path(const wchar_t* folder_path)
{
    if (!path_join(EntryPath, PATH_BUFFER_CAPACITY, folder_path, EntryName, EntryNameLength)) runtime_abort();
    EntryPathPrefix = wcslen(folder_path) + 1;
    return last_separator(EntryPath, EntryPathPrefix + EntryNameLength);
}

void read_first_entry(const wchar_t* folder_path)
{
    entry_names_forget();
    if (!read_entry_name()) return;
    check_entry_name(EntryName, EntryNameLength);
    compose_entry_path(folder_path);
    path_copy(FirstEntryPath, PATH_BUFFER_CAPACITY, EntryPath);
}

void record_first_entry(const wchar_t* folder_path, const wchar_t* name, size_t length)
{
    if (length >= ENTRY_NAME_CAPACITY) runtime_abort();
    wmemcpy(EntryName, name, length);
    EntryName[length] = L'\0';
    EntryNameLength = length;
    compose_entry_path(folder_path);
    path_copy(FirstEntryPath, PATH_BUFFER_CAPACITY, EntryPath);
}

const wchar_t* first_entry_name(void)
{
    return FirstEntryPath[0] == L'\0' ? L"" : FirstEntryPath + EntryPathPrefix;
}

void extract_payload(EntryWalk* walk)
{
    /* Names clash within one payload; a process may walk more than one. */
    entry_names_forget();
    /* Every walk writes below a folder of its own, which may differ from
     * the last walk's: its last folder serves no other. */
    LastFolderLength = 0;
    FirstEntryPath[0] = L'\0';
    while (read_entry_name()) {
        check_entry_name(EntryName, EntryNameLength);
        size_t folder = compose_entry_path(walk->folder_path);
        if (FirstEntryPath[0] == L'\0') path_copy(FirstEntryPath, PATH_BUFFER_CAPACITY, EntryPath);
        uint64_t size = read_entry_size();
        write_entry(walk, size, folder);
        if (walk->entry_written != NULL) walk->entry_written(walk->context, EntryName, EntryNameLength, size);
    }
    payload_finish();
}
