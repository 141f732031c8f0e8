/* ******************************************************************
 * folder_handover.cpp — the parent's folder, published and checked.
 ****************************************************************** */
#include "folder/handover.h"

#include <windows.h>
#include <stdlib.h>
#include <wchar.h>

#include "launcher/cleanup.h"
#include "launcher/fatal.h"
#include "launcher/state.h"
#include "paths/environment.h"
#include "paths/own_path.h"
#include "paths/path_buffer.h"
#include "paths/random_name.h"
#include "paths/template.h"
#include "folder/folder_handle.h"

/* The line the child ends with when the folder is not the parent's. */
#define LOAD_FAILURE "Error, load DLL."

void publish_target_folder(bool chosen_template)
{
    hold_target_directory();
    HANDLE hold = target_directory_hold();
    /* Without an identity the child finds nothing to compare with and
     * refuses to load: a folder that cannot be vouched for is not used. */
    wchar_t identity[FOLDER_IDENTITY_CAPACITY];
    if (hold != NULL && folder_identity(hold, identity)) environment_set(ENV_ONEFILE_FOLDER_ID, identity);
    if (chosen_template) environment_set(ENV_ONEFILE_TARGET, TargetDirectory);
}

/* Whether `text` is exactly `prefix` + "~new-" + `parent` + "-" + a
 * random name. */
static bool is_private_sibling(const wchar_t* text, const wchar_t* prefix, const wchar_t* parent)
{
    size_t length = wcslen(prefix);
    if (wcsncmp(text, prefix, length) != 0 || wcsncmp(text + length, L"~new-", 5) != 0) return false;
    text += length + 5;
    size_t parent_length = wcslen(parent);
    if (wcsncmp(text, parent, parent_length) != 0 || text[parent_length] != L'-') return false;
    text += parent_length + 1;
    for (int i = 0; i < RANDOM_NAME_LENGTH; i++) {
        wchar_t c = text[i];
        bool allowed = (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9') ||
                       c == L'-' || c == L'_';
        if (!allowed) return false;
    }
    return text[RANDOM_NAME_LENGTH] == L'\0';
}

/* The default per-run folder of this launch, absolute, in `out`; false
 * when it cannot be expanded. */
static bool default_folder(wchar_t* out)
{
    if (!expand_template(out, TARGET_DIRECTORY_TEMPLATE, PATH_BUFFER_CAPACITY)) return false;
    wchar_t absolute[PATH_BUFFER_CAPACITY];
    DWORD length = GetFullPathNameW(out, PATH_BUFFER_CAPACITY, absolute, NULL);
    if (length == 0 || length >= PATH_BUFFER_CAPACITY) return false;
    path_copy(out, PATH_BUFFER_CAPACITY, absolute);
    return true;
}

void adopt_parent_folder(void)
{
    wchar_t* folder = environment_get(ENV_ONEFILE_TARGET);
    wchar_t* parent = environment_get(ENV_ONEFILE_PARENT);
    bool taken = false;
    if (folder != NULL && parent != NULL) {
        static wchar_t fallback[PATH_BUFFER_CAPACITY];
        taken = wcscmp(folder, TargetDirectory) == 0 || is_private_sibling(folder, TargetDirectory, parent) ||
                (default_folder(fallback) && wcscmp(folder, fallback) == 0);
    }
    if (taken) path_copy(TargetDirectory, PATH_BUFFER_CAPACITY, folder);
    free(folder);
    free(parent);
    if (!taken) fatal_error_with_code(LOAD_FAILURE, ERROR_BAD_PATHNAME);
}

void verify_parent_folder(void)
{
    /* As itself, so a link put in the folder's place is compared, not
     * followed; without delete sharing: from here on nobody renames it. */
    HANDLE folder = CreateFileW(TargetDirectory, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
    if (folder == INVALID_HANDLE_VALUE) fatal_error_with_code(LOAD_FAILURE, GetLastError());
    hold_target_directory_handle(folder);
    wchar_t found[FOLDER_IDENTITY_CAPACITY];
    bool identified = folder_identity(folder, found);
    DWORD code = identified ? ERROR_SUCCESS : GetLastError();
    if (!identified) fatal_error_with_code(LOAD_FAILURE, code);
    wchar_t* published = environment_get(ENV_ONEFILE_FOLDER_ID);
    bool same = published != NULL && wcscmp(published, found) == 0;
    free(published);
    /* Another folder than the parent's has this name now. */
    if (!same) fatal_error_with_code(LOAD_FAILURE, ERROR_FILE_INVALID);
}
