/* ******************************************************************
 * handover.cpp — the parent's folder, published and checked.
 ****************************************************************** */
#include "folder/handover.h"

#include <windows.h>
#include <stdlib.h>
#include <wchar.h>

#include "folder/extraction_folder.h"
#include "folder/sweep_names.h"
#include "launcher/fatal.h"
#include "paths/environment.h"
#include "paths/path_buffer.h"
#include "paths/template_form.h"
#include "folder/folder_handle.h"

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
