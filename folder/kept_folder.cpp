/* ******************************************************************
 * kept_folder.cpp — checking, filling and placing a kept
 * extraction folder (the marker's text: common/marker.h).
 ****************************************************************** */
#include "folder/kept_folder.h"

#include <windows.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#define XXH_STATIC_LINKING_ONLY
#include "xxhash.h"

#include "common/marker.h"
#include "folder/extraction_folder.h"
#include "folder/folder_handle.h"
#include "folder/folder_trust.h"
#include "folder/remove_tree.h"
#include "folder/sweep_names.h"
#include "launcher/fatal.h"
#include "launcher/product.h"
#include "paths/path_buffer.h"
#include "paths/random_name.h"
#include "payload/entry_name.h"

/* Tries of the rename into place before this start runs from P. */
#define PLACE_ATTEMPTS 3

/*-*******************************************************
 *  Application identity
 *********************************************************/

/* XXH64 (zstd's) of the three texts as UTF-16LE, each with its 0 unit:
 * what stays the same from one version of an application to the next. */
static uint64_t application_hash(const wchar_t* target_template)
{
    XXH64_state_t state;
    XXH64_reset(&state, 0);
    const wchar_t* texts[3] = {target_template, tolbek_company_name, tolbek_product_name};
    for (const wchar_t* text : texts) {
        if (text == NULL) text = L"";
        XXH64_update(&state, text, (wcslen(text) + 1) * sizeof(wchar_t));
    }
    return XXH64_digest(&state);
}

/*-*******************************************************
 *  The check
 *********************************************************/

/* Whether `folder` + "\\" + the first `length` units of `name` is a plain
 * folder (`is_folder`: a link there would lead the names below it
 * elsewhere) or a plain file of `size` bytes (no folder, no link); false
 * when it is not there or the path does not fit. */
static bool present_below(const wchar_t* folder, const wchar_t* name, size_t length, bool is_folder, uint64_t size)
{
    wchar_t path[PATH_BUFFER_CAPACITY];
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!path_join(path, PATH_BUFFER_CAPACITY, folder, name, length) ||
        !GetFileAttributesExW(path, GetFileExInfoStandard, &data)) {
        return false;
    }
    bool found_folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (found_folder != is_folder || (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return false;
    return is_folder || (((uint64_t)data.nFileSizeHigh << 32) | data.nFileSizeLow) == size;
}

/* Checks the folders above the listed file `name` (of `length` units),
 * unless they are those of the file before it: its name was `*previous`,
 * its folder part `*checked` units. The list comes folder by folder, so
 * most files cost nothing here. */
static bool folders_present(const wchar_t* folder, const wchar_t* name, size_t length, const wchar_t** previous,
                            size_t* checked)
{
    size_t folder_part = length;
    while (folder_part > 0 && name[folder_part - 1] != L'\\') folder_part--;
    if (folder_part > 0) folder_part--;
    bool same = *previous != NULL && folder_part == *checked && wmemcmp(name, *previous, folder_part) == 0;
    for (size_t at = 1; !same && at <= folder_part; at++) {
        if ((at == folder_part || name[at] == L'\\') && !present_below(folder, name, at, true, 0)) return false;
    }
    *previous = name;
    *checked = folder_part;
    return true;
}

/* One file of the marker's list. */
struct ListedFile {
    const wchar_t* name;
    size_t length;
    uint64_t size;
};

/* Reads the list's line at *at, "<size>\t<name>\n", of `text` (`units`
 * long) and moves *at past it; false when no such line stands there. */
static bool read_listed_file(const wchar_t* text, size_t units, size_t* at, ListedFile* file)
{
    size_t p = *at;
    uint64_t size = 0;
    size_t digits = 0;
    for (; p < units && text[p] >= L'0' && text[p] <= L'9'; p++, digits++) {
        if (size > (UINT64_MAX - 9) / 10) return false;
        size = size * 10 + (uint64_t)(text[p] - L'0');
    }
    if (digits == 0 || p >= units || text[p] != L'\t') return false;
    size_t name = ++p;
    while (p < units && text[p] != L'\n') p++;
    if (p >= units || p == name) return false;
    *file = ListedFile{text + name, p - name, size};
    *at = p + 1;
    return true;
}

/* Whether the marker's list, `text` from `at` to `units` (read whole
 * already), names the top-level file `name` (any case). */
static bool listed_at_top(const wchar_t* text, size_t at, size_t units, const wchar_t* name)
{
    size_t name_length = wcslen(name);
    ListedFile file;
    while (read_listed_file(text, units, &at, &file)) {
        if (file.length == name_length && _wcsnicmp(file.name, name, name_length) == 0) return true;
    }
    return false;
}

/* Whether every ".dll" file at the top of `folder` is listed. The
 * application's own imports, and the names it loads later, are searched
 * for there first: an unlisted one would run although the payload does
 * not hold it. */
static bool no_unlisted_dll(const wchar_t* folder, const wchar_t* text, size_t list_start, size_t units)
{
    wchar_t pattern[PATH_BUFFER_CAPACITY];
    if (!path_join(pattern, PATH_BUFFER_CAPACITY, folder, L"*", 1)) return false;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileExW(pattern, FindExInfoBasic, &found, FindExSearchNameMatch, NULL,
                                     FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE) return false;
    bool clean = true;
    do {
        size_t length = wcslen(found.cFileName);
        bool dll = length >= 4 && _wcsicmp(found.cFileName + length - 4, L".dll") == 0;
        if (dll && !(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
            !listed_at_top(text, list_start, units, found.cFileName)) {
            clean = false;
        }
    } while (clean && FindNextFileW(search, &found));
    FindClose(search);
    return clean;
}

/* Whether `marker` (bytes of a marker file) vouches for the files below
 * `folder` for `identity`; its first listed file goes to *first. */
static bool kept_marker_matches(const wchar_t* folder, const unsigned char* marker, size_t size,
                                const unsigned char* identity, ListedFile* first)
{
    MarkerFacts facts;
    if (!marker_read(marker, size, &facts)) return false;
    if (memcmp(facts.payload, identity, KEPT_IDENTITY_SIZE) != 0) return false;
    const wchar_t* text = (const wchar_t*)marker;
    size_t units = size / sizeof(wchar_t);

    size_t at = facts.list_start;
    const wchar_t* previous = NULL;
    size_t checked = 0;
    while (at < units) {
        ListedFile file;
        if (!read_listed_file(text, units, &at, &file)) return false;
        if (first->name == NULL) *first = file;
        /* A name the walk would not have written (a "..", a drive) leads
         * out of the folder: such a list vouches for nothing. */
        if (entry_name_problem(file.name, file.length) != ERROR_SUCCESS) return false;
        if (!folders_present(folder, file.name, file.length, &previous, &checked)) return false;
        if (!present_below(folder, file.name, file.length, false, file.size)) return false;
    }
    return no_unlisted_dll(folder, text, facts.list_start, units);
}

/* Keeps the first file that a marker kept_marker_matches took lists,
 * when it names an entry at the top of the folder. */
static void note_first_listed_name(ExtractionFolder* folder, const ListedFile& file)
{
    folder->first_listed_length = 0;
    if (file.name == NULL || file.length >= ENTRY_NAME_CAPACITY) return;
    for (size_t i = 0; i < file.length; i++) {
        if (file.name[i] == L'\\' || file.name[i] == L'/') return;
    }
    wmemcpy(folder->first_listed, file.name, file.length);
    folder->first_listed[file.length] = L'\0';
    folder->first_listed_length = file.length;
}

unsigned char* read_kept_marker(const wchar_t* folder, size_t* size, bool plain_only)
{
    wchar_t path[PATH_BUFFER_CAPACITY];
    if (!path_join(path, PATH_BUFFER_CAPACITY, folder, MARKER_FILE_NAME_WIDE, wcslen(MARKER_FILE_NAME_WIDE))) {
        return NULL;
    }
    /* Without backup semantics a folder does not open. */
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, NULL);
    if (file == INVALID_HANDLE_VALUE) return NULL;
    bool plain = !plain_only || is_plain_object(file, false);
    LARGE_INTEGER length;
    unsigned char* bytes = NULL;
    if (plain && GetFileSizeEx(file, &length) && length.QuadPart > 0 && length.QuadPart <= MARKER_MAX_SIZE) {
        bytes = (unsigned char*)malloc((size_t)length.QuadPart);
        DWORD got = 0;
        if (bytes != NULL && (!ReadFile(file, bytes, (DWORD)length.QuadPart, &got, NULL) || got != length.QuadPart)) {
            free(bytes);
            bytes = NULL;
        }
        *size = (size_t)length.QuadPart;
    }
    CloseHandle(file);
    return bytes;
}

/* What a look at F found. */
enum FolderState { FOLDER_MISSING, FOLDER_COMPLETE, FOLDER_STALE, FOLDER_FOREIGN };

/* Opens F without delete sharing (the hold, for the look and then for the
 * start that uses F) and judges it; other launchers' holds share reading,
 * so a folder in use can still be reused. F is foreign, neither reused nor
 * replaced, when it cannot be opened or is no plain folder owned by this
 * user. On FOLDER_COMPLETE the handle goes to *complete. */
static FolderState look_at_folder(ExtractionFolder* record, HANDLE* complete)
{
    HANDLE folder = CreateFileW(record->kept_path, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
    if (folder == INVALID_HANDLE_VALUE) {
        DWORD code = GetLastError();
        return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? FOLDER_MISSING : FOLDER_FOREIGN;
    }
    if (!is_plain_object(folder, true) || !folder_is_private(folder)) {
        CloseHandle(folder);
        return FOLDER_FOREIGN;
    }
    size_t size = 0;
    unsigned char* marker = read_kept_marker(record->kept_path, &size, false);
    bool ours = marker != NULL && marker_tagged(marker, size);
    ListedFile first = {};
    bool matches = ours && kept_marker_matches(record->kept_path, marker, size, record->payload_identity, &first);
    if (matches) note_first_listed_name(record, first);
    free(marker);
    if (!matches) {
        if (!ours || !folder_identity(folder, record->stale_identity)) record->stale_identity[0] = L'\0';
        CloseHandle(folder);
        /* Only a folder that a start of some launcher made (its marker
         * carries the tag) may be repaired; any other folder at this
         * path is the user's, whatever it holds. */
        return ours ? FOLDER_STALE : FOLDER_FOREIGN;
    }
    *complete = folder;
    return FOLDER_COMPLETE;
}

/*-*******************************************************
 *  Parent
 *********************************************************/

/* `out` (a PathBuffer) = F's sibling of `kind` for this process
 * (folder/sweep_names.h); a name that does not fit ends the process. */
static void sibling_name(const ExtractionFolder* folder, wchar_t* out, const wchar_t* kind)
{
    wchar_t random[RANDOM_NAME_CAPACITY];
    generate_random_name(random);
    if (!make_kept_sibling_name(out, PATH_BUFFER_CAPACITY, folder->kept_path, kind, GetCurrentProcessId(), random)) {
        runtime_abort();
    }
}

void kept_set_identity(ExtractionFolder* folder, const unsigned char* identity, const wchar_t* target_template)
{
    if (identity != NULL) memcpy(folder->payload_identity, identity, KEPT_IDENTITY_SIZE);
    folder->application = application_hash(target_template);
}

/* This start runs from the kept folder F, which it holds as `hold`: its
 * own name for its folder becomes F's, and it never removes it. */
static void run_from_kept_folder(ExtractionFolder* folder, HANDLE hold)
{
    folder->kept.store(true);
    path_copy(folder->path, PATH_BUFFER_CAPACITY, folder->kept_path);
    folder_hold_handle(folder, hold);
}

/* P's hold, made with DELETE for the rename, settled (folder_settle_hold);
 * NULL when none can be had. */
static HANDLE settle_private_hold(ExtractionFolder* folder)
{
    HANDLE settled = folder_settle_hold(folder_take_hold(folder));
    if (settled == INVALID_HANDLE_VALUE) return NULL;
    folder_hold_handle(folder, settled);
    return settled;
}

bool kept_folder_prepare(ExtractionFolder* folder)
{
    if (!chosen_folder_chain_trusted(folder)) {
        folder->kept_path[0] = L'\0';
        return false;
    }
    path_copy(folder->kept_path, PATH_BUFFER_CAPACITY, folder->path);
    HANDLE complete = INVALID_HANDLE_VALUE;
    if (look_at_folder(folder, &complete) == FOLDER_COMPLETE) {
        run_from_kept_folder(folder, complete);
        return true;
    }
    sibling_name(folder, folder->path, KEPT_SIBLING_NEW);
    folder->listing.recording = true;
    return false;
}

/* Writes the marker into P, whole, in one call. The completion time is
 * taken now, when every file is in place: it orders the versions, where
 * file times, which a copy changes, could not. */
static void write_marker(ExtractionFolder* folder)
{
    KeptListing* listing = &folder->listing;
    wchar_t path[PATH_BUFFER_CAPACITY];
    size_t name_length = wcslen(MARKER_FILE_NAME_WIDE);
    if (!path_join(path, PATH_BUFFER_CAPACITY, folder->path, MARKER_FILE_NAME_WIDE, name_length)) runtime_abort();
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    uint16_t application[MARKER_APPLICATION_UNITS];
    uint64_t completed = ((uint64_t)now.dwHighDateTime << 32) | now.dwLowDateTime;
    marker_application_line(application, folder->application, completed);
    size_t list_bytes = listing->length * sizeof(wchar_t);
    uint64_t hash = marker_hash(MARKER_HASH_START, (const unsigned char*)application, sizeof(application));
    if (list_bytes > 0) hash = marker_hash(hash, (const unsigned char*)listing->units, list_bytes);
    uint16_t head[MARKER_HEAD_UNITS];
    marker_head(head, folder->payload_identity, hash);

    size_t total = sizeof(head) + sizeof(application) + list_bytes;
    unsigned char* bytes = (unsigned char*)malloc(total);
    if (bytes == NULL) fatal_out_of_memory();
    memcpy(bytes, head, sizeof(head));
    memcpy(bytes + sizeof(head), application, sizeof(application));
    if (list_bytes > 0) memcpy(bytes + sizeof(head) + sizeof(application), listing->units, list_bytes);
    /* Relative to the folder this process made and holds. */
    HANDLE file = folder_create_file(folder->hold.load(), MARKER_FILE_NAME_WIDE, name_length, true);
    if (file == INVALID_HANDLE_VALUE) fatal_open_failure(path);
    DWORD written = 0;
    if (!WriteFile(file, bytes, (DWORD)total, &written, NULL)) fatal_unpack_failure();
    if (written != total) {
        SetLastError(ERROR_DISK_FULL);
        fatal_unpack_failure();
    }
    CloseHandle(file);
    free(bytes);
    free(listing->units);
    *listing = KeptListing{};
}

/* Renames the stale F aside and removes it there; false when F cannot be
 * moved (a running launcher holds it, or F is another folder by now). The
 * rename goes through a handle on F opened as itself, when it has the
 * identity the last look judged stale: only that folder moves. */
static bool retire_stale_folder(const ExtractionFolder* folder)
{
    wchar_t aside[PATH_BUFFER_CAPACITY];
    sibling_name(folder, aside, KEPT_SIBLING_OLD);
    if (folder->stale_identity[0] == L'\0') return false;
    HANDLE stale = folder_open_identified(folder->kept_path, DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE, folder->stale_identity);
    if (stale == INVALID_HANDLE_VALUE) return false;
    bool moved = folder_rename(stale, aside);
    CloseHandle(stale);
    if (!moved) return false;
    for (int attempt = 0; attempt <= DELETE_RETRY_COUNT; attempt++) {
        if (remove_tree(aside, NULL, REMOVE_TREE_DELETING_THREADS) == TREE_GONE) break;
        Sleep(DELETE_RETRY_PAUSE_MS);
    }
    return true;
}

void kept_folder_place(ExtractionFolder* folder)
{
    if (folder->kept_path[0] == L'\0') return;
    write_marker(folder);
    for (int attempt = 0; attempt < PLACE_ATTEMPTS; attempt++) {
        /* Through the handle: what becomes F is the folder this process
         * filled, whatever P's name leads to by now. */
        if (folder_rename(folder->hold.load(), folder->kept_path)) {
            HANDLE hold = settle_private_hold(folder);
            if (hold != NULL) {
                run_from_kept_folder(folder, hold);
                return;
            }
            /* No hold on F: it cannot be vouched for; the start ends as
             * one whose folder could not be opened. */
            fatal_open_failure(folder->kept_path);
        }
        HANDLE complete = INVALID_HANDLE_VALUE;
        FolderState state = look_at_folder(folder, &complete);
        if (state == FOLDER_COMPLETE) {
            folder_remove(folder);
            run_from_kept_folder(folder, complete);
            return;
        }
        if (state == FOLDER_FOREIGN || (state == FOLDER_STALE && !retire_stale_folder(folder))) break;
    }
    if (settle_private_hold(folder) == NULL) fatal_open_failure(folder->path);
}
