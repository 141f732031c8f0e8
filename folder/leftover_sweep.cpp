/* ******************************************************************
 * leftover_sweep.cpp — finding what ended launchers left, and taking it.
 ****************************************************************** */
#include "folder/leftover_sweep.h"

#include <windows.h>
#include <wchar.h>

#include "folder/folder_trust.h"
#include "folder/sweep_names.h"
#include "paths/template.h"

/* Reads the process id from a candidate's name given `context` (the kept
 * folder's name, or a template's form). */
typedef bool (*NameParse)(const wchar_t* name, const wchar_t* context, DWORD* process_id);

/*-*******************************************************
 *  Conditions
 *********************************************************/

/* Whether the entry just listed, named with `process_id`, may belong to a
 * process that runs. The names this process gave (its own folder, one it
 * moved aside) are its own. Otherwise any process with the id counts, not
 * only one of this executable: every launcher, of any application, names
 * its folders the same way. An id that cannot be looked at counts too.
 * Ids are reused (Wine hands a freed one out again within seconds), so a
 * running process with the id is taken for the maker only when it was
 * created before the entry, as a process names only what it makes later.
 * So this process's own id in another name is an earlier holder's when
 * the entry is older; when newer, it is neither this process's own name
 * nor anybody's leftover, and stays. A folder moved aside keeps the time
 * it was first made at; its mover may then be taken for ended while it
 * still removes it, which costs only a second remover of refuse: a folder
 * in use stays guarded by its hold. */
static bool maker_may_run(const StaleSweep* sweep, const SweptFolder* place, DWORD process_id, const wchar_t* leaf)
{
    if (wcscmp(leaf, place->own_name) == 0 || moved_names_hold(&sweep->moved, leaf)) return true;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, process_id);
    if (process == NULL) return GetLastError() != ERROR_INVALID_PARAMETER;
    /* An ended process whose handle someone still holds has this id too. */
    bool running = WaitForSingleObject(process, 0) != WAIT_OBJECT_0;
    FILETIME created, exited, kernel, user;
    if (running && GetProcessTimes(process, &created, &exited, &kernel, &user) &&
        CompareFileTime(&created, &place->found.ftCreationTime) > 0) {
        running = false;
    }
    CloseHandle(process);
    return running;
}

/*-*******************************************************
 *  Finding folders
 *********************************************************/

/* Hands the entries of `place` of `kind` that match `pattern`, that
 * `parse` takes for a launcher's and whose maker has ended to `visit`;
 * whether the finding goes on. */
static bool find_matching(StaleSweep* sweep, SweptFolder* place, LeftoverKind kind, const wchar_t* pattern,
                          NameParse parse, const wchar_t* parse_context, LeftoverVisit visit, void* context)
{
    HANDLE listing = swept_list(place, pattern);
    if (listing == INVALID_HANDLE_VALUE) return true;
    bool go_on = true;
    do {
        if (sweep->stop.load()) {
            go_on = false;
            break;
        }
        if (!listed_as_plain(place, kind == LEFTOVER_FOLDER)) continue;
        const wchar_t* leaf = place->found.cFileName;
        DWORD process_id = 0;
        if (!parse(leaf, parse_context, &process_id)) continue;
        /* Our own id names this launch's own feedback file. */
        bool own_file = kind == LEFTOVER_FEEDBACK_FILE && process_id == GetCurrentProcessId();
        if (own_file || maker_may_run(sweep, place, process_id, leaf)) continue;
        Leftover leftover = {kind, place, leaf};
        go_on = visit(sweep, &leftover, context);
    } while (go_on && FindNextFileW(listing, &place->found));
    FindClose(listing);
    return go_on;
}

/* The folders of the launcher's own chosen per-run template beside its
 * own folder. */
static void find_chosen_form_folders(StaleSweep* sweep, SweptFolder* place, LeftoverVisit visit, void* context)
{
    wchar_t form[PATH_BUFFER_CAPACITY];
    if (!chosen_form_of_own_folder(sweep->plan.chosen_template, place->own_name, TEMPLATE_FORM_PER_RUN, form,
                                   PATH_BUFFER_CAPACITY)) {
        return;
    }
    /* A {PID} for the ended-process condition, and fixed text: a name of
     * per-run values alone could be anybody's. */
    bool has_pid = wcschr(form, TEMPLATE_SLOT_PID) != NULL;
    bool has_text = (int)wcslen(form) > form_slot_count(form);
    wchar_t pattern[PATH_BUFFER_CAPACITY];
    if (!has_pid || !has_text || !form_listing_pattern(pattern, PATH_BUFFER_CAPACITY, form)) return;
    find_matching(sweep, place, LEFTOVER_FOLDER, pattern, parse_form_name, form, visit, context);
}

void find_leftover_folders(StaleSweep* sweep, LeftoverVisit visit, void* context)
{
    SweptFolder* place = swept_folder_new(sweep->plan.folder, true);
    if (place == NULL) return;
    const wchar_t* kept = sweep->plan.kept_name;
    if (kept[0] == L'\0') {
        if (find_matching(sweep, place, LEFTOVER_FOLDER, LAUNCHER_FOLDER_PATTERN, parse_form_name, LAUNCHER_FOLDER_FORM,
                          visit, context)) {
            find_chosen_form_folders(sweep, place, visit, context);
        }
    } else if (wcslen(kept) + 3 < PATH_BUFFER_CAPACITY) {
        /* A kept folder's siblings lie beside it, where the plan's folder
         * is too (it is F, or a sibling of F this start fell back to). */
        wchar_t pattern[PATH_BUFFER_CAPACITY];
        wcscpy(pattern, kept);
        wcscat(pattern, L"~*");
        find_matching(sweep, place, LEFTOVER_FOLDER, pattern, parse_kept_sibling_name, kept, visit, context);
    }
    swept_folder_free(place);
}

/*-*******************************************************
 *  Finding feedback files
 *********************************************************/

void find_stale_feedback_files(StaleSweep* sweep, LeftoverVisit visit, void* context)
{
    SweptFolder* place = swept_folder_new(sweep->plan.temp, false);
    if (place == NULL) return;
    find_matching(sweep, place, LEFTOVER_FEEDBACK_FILE, FEEDBACK_FILE_PATTERN, parse_form_name, FEEDBACK_FILE_FORM,
                  visit, context);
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

/* Deletes the feedback file `leaf` of `place` as take_stale_feedback_files
 * says. */
static void delete_feedback_file(SweptFolder* place, const wchar_t* leaf)
{
    if (!swept_compose(place, leaf)) return;
    /* Without backup semantics a folder does not open at all. */
    HANDLE file = CreateFileW(place->path, DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT, NULL);
    if (file == INVALID_HANDLE_VALUE) return;
    if (is_plain_object(file, false) && named_at_path(file, place->path)) {
        FILE_DISPOSITION_INFO disposition;
        disposition.DeleteFile = TRUE;
        SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof(disposition));
    }
    CloseHandle(file);
}

/* Takes each candidate handed over, until the limit of its kind: folders
 * count when taken, feedback files when tried. */
static bool take_until_limit(StaleSweep* sweep, const Leftover* leftover, void* context)
{
    int* counted = (int*)context;
    if (leftover->kind == LEFTOVER_FEEDBACK_FILE) {
        delete_feedback_file(leftover->place, leftover->name);
        return ++*counted < SWEEP_FILE_LIMIT;
    }
    /* Beside a kept folder its private name is one of that folder's. */
    const wchar_t* kept = sweep->plan.kept_name[0] != L'\0' ? sweep->plan.kept_name : NULL;
    if (take_folder(leftover->place, &sweep->moved, leftover->name, kept, &sweep->stop, NULL, NULL)) (*counted)++;
    return *counted < SWEEP_FOLDER_LIMIT;
}

void take_leftover_folders(StaleSweep* sweep)
{
    int taken = 0;
    find_leftover_folders(sweep, take_until_limit, &taken);
}

void take_stale_feedback_files(StaleSweep* sweep)
{
    int tried = 0;
    find_stale_feedback_files(sweep, take_until_limit, &tried);
}
