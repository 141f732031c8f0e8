/* ******************************************************************
 * leftover_sweep.cpp — finding what ended launchers left, and taking it.
 *
 * The in-use test is the opening for the rename (folder/swept_folder.h):
 * every launcher process holds its folder open without delete sharing,
 * also an orphaned child whose parent was killed. (A DLL that the child
 * has loaded from the folder does not keep it from being renamed
 * everywhere, so the hold is what counts.)
 ****************************************************************** */
#include "folder/leftover_sweep.h"

#include <windows.h>
#include <wchar.h>

#include "folder/sweep_names.h"
#include "paths/template.h"

/* Reads the process id from a candidate's name given `context` (the kept
 * folder's name, or a template's form). */
typedef bool (*NameParse)(const wchar_t* name, const wchar_t* context, DWORD* process_id);

/*-*******************************************************
 *  Conditions
 *********************************************************/

/* Whether the process that named an entry created at `made` with the
 * id `process_id` may still run. Any process counts, not only one of this
 * executable: every launcher, of any application, names its folders the
 * same way. An id that cannot be looked at counts too.
 * Ids are reused (Wine hands a freed one out again within seconds), so a
 * running process with the id is taken for the maker only when it was
 * created before the entry: a process names only what it makes after it
 * was created. A folder moved aside keeps the time it was first made at;
 * its mover may then be taken for ended while it still removes it, which
 * costs nothing but a second remover of refuse, and a folder in use stays
 * guarded by its hold. */
static bool process_may_run(DWORD process_id, const FILETIME* made)
{
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, process_id);
    if (process == NULL) return GetLastError() != ERROR_INVALID_PARAMETER;
    /* An ended process whose handle someone still holds has this id too. */
    bool running = WaitForSingleObject(process, 0) != WAIT_OBJECT_0;
    FILETIME created, exited, kernel, user;
    if (running && GetProcessTimes(process, &created, &exited, &kernel, &user) &&
        CompareFileTime(&created, made) > 0) {
        running = false;
    }
    CloseHandle(process);
    return running;
}

/* Whether the entry just listed, named with `process_id`, may belong to a
 * process that runs. The names this process gave (its own folder, one it
 * moved aside) are its own. Its id in another name follows the rule for
 * any id: made before this process, it was left by an earlier holder of
 * the id; made since, this process did not make it under a name of its
 * own, and it is nobody's leftover either, so it stays. */
static bool maker_may_run(const StaleSweep* sweep, const SweptFolder* place, DWORD process_id, const wchar_t* leaf)
{
    if (wcscmp(leaf, place->own_name) == 0 || moved_names_hold(&sweep->moved, leaf)) return true;
    return process_may_run(process_id, &place->found.ftCreationTime);
}

/*-*******************************************************
 *  Finding folders
 *********************************************************/

/* Whether the entry just listed is a candidate of `kind` by its listing:
 * a folder, or a file, and not a link. */
static bool listed_as(const SweptFolder* place, LeftoverKind kind)
{
    if (kind == LEFTOVER_FOLDER) return listed_as_plain_folder(place);
    return (place->found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

/* Hands the entries of `place` of `kind` that match `pattern`, that
 * `parse` takes for a launcher's and whose maker has ended to `visit`;
 * whether the finding goes on. */
static bool find_matching(StaleSweep* sweep, SweptFolder* place, LeftoverKind kind, const wchar_t* pattern,
                          NameParse parse, const wchar_t* parse_context, const wchar_t* aside, LeftoverVisit visit,
                          void* context)
{
    HANDLE listing = swept_list(place, pattern);
    if (listing == INVALID_HANDLE_VALUE) return true;
    bool go_on = true;
    do {
        if (sweep->stop.load()) {
            go_on = false;
            break;
        }
        if (!listed_as(place, kind)) continue;
        const wchar_t* leaf = place->found.cFileName;
        DWORD process_id = 0;
        if (!parse(leaf, parse_context, &process_id)) continue;
        /* Our own id names this launch's own feedback file. */
        bool own_file = kind == LEFTOVER_FEEDBACK_FILE && process_id == GetCurrentProcessId();
        if (own_file || maker_may_run(sweep, place, process_id, leaf)) continue;
        Leftover leftover = {kind, place, leaf, aside};
        go_on = visit(sweep, &leftover, context);
    } while (go_on && FindNextFileW(listing, &place->found));
    FindClose(listing);
    return go_on;
}

static bool parse_per_run_name(const wchar_t* name, const wchar_t*, DWORD* process_id)
{
    return parse_launcher_folder_name(name, process_id);
}

static bool parse_feedback_name(const wchar_t* name, const wchar_t*, DWORD* process_id)
{
    return parse_feedback_file_name(name, process_id);
}

/* The folders of the launcher's own chosen per-run template beside its
 * own folder. Only a form with a {PID} (whose process must have ended)
 * and some fixed text. */
static void find_chosen_form_folders(StaleSweep* sweep, SweptFolder* place, LeftoverVisit visit, void* context)
{
    wchar_t form[PATH_BUFFER_CAPACITY];
    if (!chosen_form_of_own_folder(sweep->plan.chosen_template, place->own_name, TEMPLATE_FORM_PER_RUN, form,
                                   PATH_BUFFER_CAPACITY)) {
        return;
    }
    bool has_pid = wcschr(form, TEMPLATE_SLOT_PID) != NULL;
    bool has_text = (int)wcslen(form) > form_slot_count(form);
    wchar_t pattern[PATH_BUFFER_CAPACITY];
    if (!has_pid || !has_text || !form_listing_pattern(pattern, PATH_BUFFER_CAPACITY, form)) return;
    find_matching(sweep, place, LEFTOVER_FOLDER, pattern, parse_form_name, form, NULL, visit, context);
}

void find_leftover_folders(StaleSweep* sweep, LeftoverVisit visit, void* context)
{
    SweptFolder* place = swept_folder_holding(sweep->plan.folder);
    if (place == NULL) return;
    const wchar_t* kept = sweep->plan.kept_name;
    if (kept[0] == L'\0') {
        if (find_matching(sweep, place, LEFTOVER_FOLDER, LAUNCHER_FOLDER_PATTERN, parse_per_run_name, NULL, NULL,
                          visit, context)) {
            find_chosen_form_folders(sweep, place, visit, context);
        }
    } else if (wcslen(kept) + 3 < PATH_BUFFER_CAPACITY) {
        /* A kept folder's siblings lie beside it, where the plan's folder
         * is too (it is F, or a sibling of F this start fell back to). */
        wchar_t pattern[PATH_BUFFER_CAPACITY];
        wcscpy(pattern, kept);
        wcscat(pattern, L"~*");
        find_matching(sweep, place, LEFTOVER_FOLDER, pattern, parse_kept_sibling_name, kept, kept, visit, context);
    }
    swept_folder_free(place);
}

/*-*******************************************************
 *  Finding feedback files
 *********************************************************/

void find_stale_feedback_files(StaleSweep* sweep, LeftoverVisit visit, void* context)
{
    SweptFolder* place = swept_folder_at(sweep->plan.temp);
    if (place == NULL) return;
    find_matching(sweep, place, LEFTOVER_FEEDBACK_FILE, FEEDBACK_FILE_PATTERN, parse_feedback_name, NULL, NULL, visit,
                  context);
    swept_folder_free(place);
}

static bool note_found(StaleSweep*, const Leftover*, void* context)
{
    *(bool*)context = true;
    return false;
}

bool leftovers_found(StaleSweep* sweep)
{
    bool found = false;
    find_leftover_folders(sweep, note_found, &found);
    if (!found) find_stale_feedback_files(sweep, note_found, &found);
    return found;
}

/*-*******************************************************
 *  Taking
 *********************************************************/

/* Deletes the feedback file `leaf` of `place` if it is one: a file, not a
 * link, opened as itself at its place. A read-only one stays as it is. */
static bool delete_feedback_file(SweptFolder* place, const wchar_t* leaf)
{
    if (!swept_compose(place, leaf)) return false;
    /* Without backup semantics a folder does not open at all. */
    HANDLE file = CreateFileW(place->path, DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT, NULL);
    if (file == INVALID_HANDLE_VALUE) return false;
    FILE_ATTRIBUTE_TAG_INFO tag;
    bool plain = GetFileInformationByHandleEx(file, FileAttributeTagInfo, &tag, sizeof(tag)) &&
                 (tag.FileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0;
    bool deleted = false;
    if (plain && swept_named_at_place(place, file, leaf)) {
        FILE_DISPOSITION_INFO disposition;
        disposition.DeleteFile = TRUE;
        deleted = SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof(disposition)) != FALSE;
    }
    CloseHandle(file);
    return deleted;
}

bool take_leftover(StaleSweep* sweep, const Leftover* leftover)
{
    if (leftover->kind == LEFTOVER_FEEDBACK_FILE) return delete_feedback_file(leftover->place, leftover->name);
    return take_folder(leftover->place, &sweep->moved, leftover->name, leftover->aside, &sweep->stop, NULL, NULL);
}

static bool take_folder_until_limit(StaleSweep* sweep, const Leftover* leftover, void* context)
{
    int* taken = (int*)context;
    if (take_leftover(sweep, leftover)) (*taken)++;
    return *taken < SWEEP_FOLDER_LIMIT;
}

static bool take_file_until_limit(StaleSweep* sweep, const Leftover* leftover, void* context)
{
    int* tried = (int*)context;
    take_leftover(sweep, leftover);
    (*tried)++;
    return *tried < SWEEP_FILE_LIMIT;
}

void take_leftover_folders(StaleSweep* sweep)
{
    int taken = 0;
    find_leftover_folders(sweep, take_folder_until_limit, &taken);
}

void take_stale_feedback_files(StaleSweep* sweep)
{
    int tried = 0;
    find_stale_feedback_files(sweep, take_file_until_limit, &tried);
}
