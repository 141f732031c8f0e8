/* ******************************************************************
 * extraction_folder.cpp — judging, making, holding and removing the
 * extraction folder of a record.
 ****************************************************************** */
#include "folder/extraction_folder.h"

#include <windows.h>
#include <shellapi.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "folder/folder_trust.h"
#include "folder/private_folder.h"
#include "folder/remove_tree.h"
#include "launcher/fatal.h"
#include "paths/own_path.h"
#include "paths/template.h"
#include "payload/extract.h"

void folder_record_init(ExtractionFolder* folder, wchar_t* path)
{
    folder->path = path;
    folder->hold.store(NULL);
    folder->kept.store(false);
    folder->kept_path[0] = L'\0';
    folder->judged_length = 0;
    memset(folder->payload_identity, 0, sizeof(folder->payload_identity));
    folder->application = 0;
    folder->stale_identity[0] = L'\0';
    folder->first_listed_length = 0;
    folder->listing = KeptListing{};
}

/*-*******************************************************
 *  Judging and making
 *********************************************************/

bool default_per_run_folder(wchar_t* out)
{
    if (!expand_template(out, TARGET_DIRECTORY_TEMPLATE, PATH_BUFFER_CAPACITY)) return false;
    normalise_directory(out);
    return true;
}

bool chosen_folder_chain_trusted(ExtractionFolder* folder)
{
    size_t existing = 0;
    if (ancestor_chain_is_private(folder->path, &existing, NULL)) {
        folder->judged_length = existing;
        return true;
    }
    folder->judged_length = 0;
    if (!default_per_run_folder(folder->path)) fatal_expand_failure(TARGET_DIRECTORY_TEMPLATE);
    return false;
}

/* The folder's creation failed with `code`: the failure folder_make
 * reports for it. */
[[noreturn]] static void refuse_folder(DWORD code, const wchar_t* first_entry_path)
{
    if (code != ERROR_ALREADY_EXISTS) fatal_open_failure(first_entry_path);
    SetLastError(code);
    fatal_unpack_failure();
}

/* Code units of `path` up to its last backslash; 0 when there is none. */
static size_t parent_length(const wchar_t* path)
{
    const wchar_t* last = wcsrchr(path, L'\\');
    return last != NULL ? (size_t)(last - path) : 0;
}

HANDLE folder_make(ExtractionFolder* folder, const wchar_t* first_entry_path)
{
    SECURITY_ATTRIBUTES attributes;
    DWORD code = private_folder_attributes(&attributes);
    if (code != ERROR_SUCCESS) {
        SetLastError(code);
        fatal_unpack_failure();
    }
    /* A kept folder's private sibling is renamed into place through this
     * handle, so it needs the right to delete (rename) the folder. */
    bool renamable = folder->kept_path[0] != L'\0';
    /* Created new, never taken over: whatever already has this name may
     * belong to someone else and hold files of theirs. A level above that
     * was missing when the chain was judged is made by the walk below,
     * which refuses one that appeared meanwhile; the folder is not created
     * in it first. */
    bool judged_missing = folder->judged_length != 0 && parent_length(folder->path) > folder->judged_length;
    HANDLE made = judged_missing ? INVALID_HANDLE_VALUE
                                 : folder_create(folder->path, attributes.lpSecurityDescriptor, renamable);
    if (made == INVALID_HANDLE_VALUE) {
        code = judged_missing ? ERROR_PATH_NOT_FOUND : GetLastError();
        if (code == ERROR_ALREADY_EXISTS) refuse_folder(code, first_entry_path);
        /* Missing ancestors get the private descriptor too. */
        NewFolderRule rule = {&attributes, folder->judged_length, ancestor_level_is_private, false};
        ensure_parent_directories(folder->path, &rule);
        if (rule.appeared) refuse_folder(ERROR_ALREADY_EXISTS, first_entry_path);
        made = folder_create(folder->path, attributes.lpSecurityDescriptor, renamable);
        if (made == INVALID_HANDLE_VALUE) refuse_folder(GetLastError(), first_entry_path);
    }
    folder_hold_handle(folder, made);
    remember_directory(folder->path);
    return made;
}

/* The walk makes the folder right before its first file. */
static void* make_for_walk(void* context, const wchar_t* first_entry_path)
{
    return folder_make(static_cast<ExtractionFolder*>(context), first_entry_path);
}

/* Appends "<size>\t<name>\n" to the listing; the marker's list. */
static void list_entry(void* context, const wchar_t* name, size_t length, uint64_t size)
{
    KeptListing* listing = &static_cast<ExtractionFolder*>(context)->listing;
    if (!listing->recording) return;
    wchar_t number[32];
    int digits = swprintf(number, 32, L"%llu", (unsigned long long)size);
    size_t needed = listing->length + (size_t)digits + 1 + length + 1;
    if (needed > listing->capacity) {
        size_t capacity = listing->capacity < 4096 ? 4096 : listing->capacity;
        while (capacity < needed) capacity *= 2;
        wchar_t* grown = (wchar_t*)realloc(listing->units, capacity * sizeof(wchar_t));
        if (grown == NULL) fatal_out_of_memory();
        listing->units = grown;
        listing->capacity = capacity;
    }
    wchar_t* at = listing->units + listing->length;
    wmemcpy(at, number, (size_t)digits);
    at += digits;
    *at++ = L'\t';
    wmemcpy(at, name, length);
    at += length;
    *at++ = L'\n';
    listing->length = (size_t)(at - listing->units);
}

void folder_extract(ExtractionFolder* folder)
{
    EntryWalk walk = {folder->path, nullptr, make_for_walk, list_entry, folder};
    extract_payload(&walk);
}

/*-*******************************************************
 *  The hold
 *********************************************************/

void folder_hold_handle(ExtractionFolder* folder, HANDLE handle)
{
    HANDLE previous = folder->hold.exchange(handle);
    if (previous != NULL && previous != handle) CloseHandle(previous);
}

void folder_hold_by_path(ExtractionFolder* folder)
{
    if (folder->hold.load() != NULL) return;
    /* Without FILE_SHARE_DELETE, as a hold is; not inherited. */
    HANDLE handle = CreateFileW(folder->path, FILE_LIST_DIRECTORY | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                NULL, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
    if (handle == INVALID_HANDLE_VALUE) return;
    folder_hold_handle(folder, handle);
}

HANDLE folder_take_hold(ExtractionFolder* folder)
{
    return folder->hold.exchange(NULL);
}

/*-*******************************************************
 *  Removal
 *********************************************************/

/* The shell's recursive delete of the folder, silent, nothing to the
 * recycle bin. It follows links, so it is only ever handed a folder that
 * the walk has just seen to hold none. The request is filled afresh for
 * every attempt. */
static void delete_with_shell(const wchar_t* path)
{
    /* A list of one path, ended by two NULs. Local: two handler threads may
     * delete at the same time. */
    wchar_t from[PATH_BUFFER_CAPACITY + 1];
    path_copy(from, PATH_BUFFER_CAPACITY, path);
    from[wcslen(from) + 1] = L'\0';
    SHFILEOPSTRUCTW request;
    memset(&request, 0, sizeof(request));
    request.wFunc = FO_DELETE;
    request.pFrom = from;
    request.pTo = L"";
    request.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI;
    request.lpszProgressTitle = L"";
    SHFileOperationW(&request);
}

static void delete_once(const wchar_t* path)
{
    if (remove_tree(path, NULL, REMOVE_TREE_DELETING_THREADS) == TREE_LEFT_INSIDE) delete_with_shell(path);
}

static bool directory_exists(const wchar_t* path)
{
    DWORD attributes = GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

void folder_remove(ExtractionFolder* folder)
{
    /* Our own hold would keep the folder itself from going. */
    HANDLE hold = folder_take_hold(folder);
    bool elsewhere = hold != NULL && !folder_is_named(hold, folder->path);
    if (hold != NULL) CloseHandle(hold);
    if (elsewhere) return;
    delete_once(folder->path);
    for (int attempt = 0; attempt < DELETE_RETRY_COUNT; attempt++) {
        if (!directory_exists(folder->path)) return;
        /* A file may still be held open for a moment (a scanner, the
         * child's last handles): wait and try again. */
        Sleep(DELETE_RETRY_PAUSE_MS);
        delete_once(folder->path);
    }
}
