/* ******************************************************************
 * extraction_folder.cpp — judging, making, holding, handing over and
 * removing the extraction folder of a record, and its private descriptor.
 ****************************************************************** */
#include "folder/extraction_folder.h"

#include <windows.h>
#include <shellapi.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "folder/folder_trust.h"
#include "folder/remove_tree.h"
#include "folder/sweep_names.h"
#include "launcher/fatal.h"
#include "paths/environment.h"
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
 *  The private descriptor
 *********************************************************/

/* Bytes that the DACL may take: its header and three ACEs, each with a SID
 * of at most SECURITY_MAX_SID_SIZE bytes. */
#define PRIVATE_FOLDER_ACL_CAPACITY 512

static SECURITY_DESCRIPTOR FolderDescriptor;
/* DWORD-aligned, as an ACL must be. */
static DWORD FolderAcl[PRIVATE_FOLDER_ACL_CAPACITY / sizeof(DWORD)];

/* TOKEN_USER or TOKEN_APPCONTAINER_INFORMATION with the SID behind it. */
static DWORD UserBuffer[(sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE) / sizeof(DWORD) + 1];
static DWORD AppContainerBuffer[(sizeof(TOKEN_APPCONTAINER_INFORMATION) + SECURITY_MAX_SID_SIZE) / sizeof(DWORD) + 1];

/* S-1-5-18, the local system account. */
static SID LocalSystemSid = {SID_REVISION, 1, SECURITY_NT_AUTHORITY, {SECURITY_LOCAL_SYSTEM_RID}};

static const DWORD FOLDER_ACE_FLAGS = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;

/* The AppContainer SID when the process runs inside one; NULL otherwise,
 * and when the query fails (before Windows 8: no query, no AppContainers). */
static PSID app_container_sid(HANDLE token)
{
    DWORD inside = 0;
    DWORD length = 0;
    if (!GetTokenInformation(token, TokenIsAppContainer, &inside, sizeof(inside), &length) || inside == 0) {
        return NULL;
    }
    if (!GetTokenInformation(token, TokenAppContainerSid, AppContainerBuffer, sizeof(AppContainerBuffer),
                             &length)) {
        return NULL;
    }
    return ((TOKEN_APPCONTAINER_INFORMATION*)AppContainerBuffer)->TokenAppContainer;
}

static bool add_full_control(PACL acl, PSID sid)
{
    return AddAccessAllowedAceEx(acl, ACL_REVISION, FOLDER_ACE_FLAGS, FILE_ALL_ACCESS, sid) != FALSE;
}

DWORD private_folder_attributes(SECURITY_ATTRIBUTES* attributes)
{
    HANDLE token = NULL;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return GetLastError();
    DWORD length = 0;
    if (!GetTokenInformation(token, TokenUser, UserBuffer, sizeof(UserBuffer), &length)) {
        DWORD code = GetLastError();
        CloseHandle(token);
        return code;
    }
    PSID user = ((TOKEN_USER*)UserBuffer)->User.Sid;
    PSID container = app_container_sid(token);
    CloseHandle(token);

    PACL acl = (PACL)FolderAcl;
    if (!InitializeAcl(acl, sizeof(FolderAcl), ACL_REVISION)) return GetLastError();
    if (!add_full_control(acl, user)) return GetLastError();
    if (!add_full_control(acl, &LocalSystemSid)) return GetLastError();
    if (container != NULL && !add_full_control(acl, container)) return GetLastError();

    if (!InitializeSecurityDescriptor(&FolderDescriptor, SECURITY_DESCRIPTOR_REVISION)) return GetLastError();
    if (!SetSecurityDescriptorDacl(&FolderDescriptor, TRUE, acl, FALSE)) return GetLastError();
    if (!SetSecurityDescriptorControl(&FolderDescriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
        return GetLastError();
    }
    attributes->nLength = sizeof(*attributes);
    attributes->lpSecurityDescriptor = &FolderDescriptor;
    attributes->bInheritHandle = FALSE;
    return ERROR_SUCCESS;
}

/*-*******************************************************
 *  Judging and making
 *********************************************************/

/* The default template's per-run folder in TEMP, absolute, into the
 * PathBuffer `out`; false when the template does not expand. */
static bool default_per_run_folder(wchar_t* out)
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

/* The failure folder_make reports when the creation failed with `code`. */
[[noreturn]] static void refuse_folder(DWORD code, const wchar_t* first_entry_path)
{
    if (code != ERROR_ALREADY_EXISTS) fatal_open_failure(first_entry_path);
    SetLastError(code);
    fatal_unpack_failure();
}

HANDLE folder_make(ExtractionFolder* folder, const wchar_t* first_entry_path)
{
    SECURITY_ATTRIBUTES attributes;
    DWORD code = private_folder_attributes(&attributes);
    if (code != ERROR_SUCCESS) {
        SetLastError(code);
        fatal_unpack_failure();
    }
    bool renamable = folder->kept_path[0] != L'\0';
    /* Never taken over: what already has this name may be someone else's.
     * Below a level missing at the judgement the walk comes first. */
    const wchar_t* last = wcsrchr(folder->path, L'\\');
    size_t parent_length = last != NULL ? (size_t)(last - folder->path) : 0;
    bool judged_missing = folder->judged_length != 0 && parent_length > folder->judged_length;
    HANDLE made = judged_missing ? INVALID_HANDLE_VALUE
                                 : folder_create(folder->path, attributes.lpSecurityDescriptor, renamable);
    if (made == INVALID_HANDLE_VALUE) {
        code = judged_missing ? ERROR_PATH_NOT_FOUND : GetLastError();
        if (code == ERROR_ALREADY_EXISTS) refuse_folder(code, first_entry_path);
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
 *  Handing over
 *********************************************************/

/* The line the child ends with when the folder is not the parent's. */
#define LOAD_FAILURE "Error, load DLL."

void publish_target_folder(ExtractionFolder* folder, bool chosen_template)
{
    folder_hold_by_path(folder);
    HANDLE hold = folder->hold.load();
    /* Without an identity the child finds nothing to compare with and
     * refuses to load: a folder that cannot be vouched for is not used. */
    wchar_t identity[FOLDER_IDENTITY_CAPACITY];
    if (hold != NULL && folder_identity(hold, identity)) environment_set(ENV_ONEFILE_FOLDER_ID, identity);
    if (chosen_template) environment_set(ENV_ONEFILE_TARGET, folder->path);
}

/* Whether `text` is exactly `kept` + "~new-" + the id `parent` names + "-"
 * + a random name: the private sibling that parent extracts into. */
static bool is_private_sibling(const wchar_t* text, const wchar_t* kept, const wchar_t* parent)
{
    DWORD id = 0;
    const wchar_t* expected = parent;
    uint32_t parent_id = 0;
    return parse_kept_sibling_of_kind(text, kept, KEPT_SIBLING_NEW, &id) && read_process_id(&expected, &parent_id) &&
           *expected == L'\0' && id == parent_id;
}

void adopt_parent_folder(ExtractionFolder* record)
{
    wchar_t* folder = environment_get(ENV_ONEFILE_TARGET);
    wchar_t* parent = environment_get(ENV_ONEFILE_PARENT);
    bool taken = false;
    if (folder != NULL && parent != NULL) {
        static wchar_t fallback[PATH_BUFFER_CAPACITY];
        taken = wcscmp(folder, record->path) == 0 || is_private_sibling(folder, record->path, parent) ||
                (default_per_run_folder(fallback) && wcscmp(folder, fallback) == 0);
    }
    if (taken) path_copy(record->path, PATH_BUFFER_CAPACITY, folder);
    free(folder);
    free(parent);
    if (!taken) fatal_error_with_code(LOAD_FAILURE, ERROR_BAD_PATHNAME);
}

void verify_parent_folder(ExtractionFolder* folder)
{
    wchar_t* published = environment_get(ENV_ONEFILE_FOLDER_ID);
    HANDLE held = folder_open_identified(folder->path, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE, published);
    DWORD code = held == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
    free(published);
    if (held == INVALID_HANDLE_VALUE) fatal_error_with_code(LOAD_FAILURE, code);
    folder_hold_handle(folder, held);
}

/*-*******************************************************
 *  Removal
 *********************************************************/

/* The shell's recursive delete, silent, nothing to the recycle bin. It
 * follows links, hence only after the walk saw none (TREE_LEFT_INSIDE). */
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

void folder_remove(ExtractionFolder* folder)
{
    /* Our own hold would keep the folder itself from going. */
    HANDLE hold = folder_take_hold(folder);
    bool elsewhere = hold != NULL && !folder_is_named(hold, folder->path);
    if (hold != NULL) CloseHandle(hold);
    if (elsewhere) return;
    delete_once(folder->path);
    for (int attempt = 0; attempt < DELETE_RETRY_COUNT; attempt++) {
        DWORD attributes = GetFileAttributesW(folder->path);
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return;
        /* A scanner or the child's last handles may hold a file a moment. */
        Sleep(DELETE_RETRY_PAUSE_MS);
        delete_once(folder->path);
    }
}
