/* ******************************************************************
 * sweep.cpp — stale launcher folders in TEMP.
 *
 * A parent that is killed (or crashes, or loses power) never removes its
 * folder. Later parents remove such folders while they wait for their own
 * child. A folder is only taken over when it is plainly no one's: see
 * sweep.h for the conditions. The in-use test is the rename itself: every
 * launcher process holds its folder open without delete sharing, so the
 * opening for the rename fails with a sharing violation while any of them
 * runs, also an orphaned child whose parent was killed. (A DLL that the
 * child has loaded from the folder does not keep it from being renamed
 * everywhere, so the hold is what counts.)
 *
 * The rename goes through the handle whose name was checked, so the
 * object that was checked is the one moved; a rename by path could move a
 * link's target where links are followed.
 *
 * A parent that was killed also leaves its splash feedback file in TEMP.
 * Such a file is deleted through a handle that was opened as itself and
 * named at its place, so a link of that name deletes nothing else.
 ****************************************************************** */
#include "folder/sweep.h"

#include <windows.h>
#include <string.h>
#include <wchar.h>

#include <stdlib.h>

#include "common/fnv1a.h"
#include "common/marker.h"
#include "launcher/child_ready.h"
#include "folder/remove_tree.h"
#include "launcher/state.h"
#include "launcher/target_folder.h"
#include "paths/path_buffer.h"
#include "paths/random_name.h"
#include "paths/template.h"
#include "paths/template_form.h"
#include "folder/folder_trust.h"
#include "folder/kept_folder.h"

#define FOLDER_PREFIX L"Morvane9K_"
#define FOLDER_PREFIX_LENGTH 10
/* The splash feedback file, static_src/OnefileSplashScreen.h. */
#define FEEDBACK_PREFIX L"onefile_"
#define FEEDBACK_PREFIX_LENGTH 8
#define FEEDBACK_SUFFIX L"_splash_feedback.tmp"
#define TIME_DIGITS 6
/* Private names tried for one rename before the folder is left alone. */
#define PRIVATE_NAME_TRIES 16
/* An NT path for the rename: "\??\" + up to PATH_BUFFER_CAPACITY units +
 * "\" + a folder name. */
#define RENAME_TARGET_CAPACITY (PATH_BUFFER_CAPACITY + 64)
/* Private names of folders this launch moved aside that it remembers, so
 * that a listing that meets one again (its removal stopped or failed)
 * leaves it; beyond this many, one may be tried once more. */
#define MOVED_NAME_RECORD 16

struct Sweep {
    wchar_t temp[PATH_BUFFER_CAPACITY];      /* the folder swept, no trailing backslash */
    wchar_t own_name[PATH_BUFFER_CAPACITY];  /* TargetDirectory's last component */
    wchar_t path[PATH_BUFFER_CAPACITY];      /* a candidate, then its private name */
    wchar_t expected[REMOVE_TREE_PATH_CAPACITY];
    union {
        FILE_NAME_INFO info;
        unsigned char bytes[sizeof(FILE_NAME_INFO) + REMOVE_TREE_PATH_CAPACITY * sizeof(wchar_t)];
    } name;
    union {
        FILE_RENAME_INFO info;
        unsigned char bytes[sizeof(FILE_RENAME_INFO) + RENAME_TARGET_CAPACITY * sizeof(wchar_t)];
    } rename;
    size_t temp_name_length; /* the system's name for `temp`, in `expected` */
    int temp_named;          /* 0: not asked yet, 1: in `expected`, -1: none */
    bool looking;            /* only looking for a candidate: nothing is opened */
    bool found_candidate;    /* while looking: one was found */
    WIN32_FIND_DATAW found;
    uint64_t moved[MOVED_NAME_RECORD]; /* hashes of the private names given */
    int moved_count;
};

static HANDLE SweepThread;
static std::atomic<bool> SweepStop(false);
/* The launcher's chosen template (NULL: the default one) and the number
 * of versions a start of its kept folder keeps (0: all); set before the
 * thread starts. */
static const wchar_t* ChosenTemplate;
static uint32_t KeepVersions;

/*-*******************************************************
 *  Names
 *********************************************************/

static bool is_digit(wchar_t c)
{
    return c >= L'0' && c <= L'9';
}

/* Reads a process id in decimal, without a leading zero and at most
 * 4294967295, from *text; moves *text past it. */
static bool parse_process_id(const wchar_t** text, DWORD* process_id)
{
    const wchar_t* p = *text;
    if (!is_digit(*p) || *p == L'0') return false;
    unsigned long long id = 0;
    int digits = 0;
    for (; is_digit(*p); p++, digits++) {
        if (digits == 10) return false;
        id = id * 10 + (unsigned)(*p - L'0');
    }
    if (id > 0xFFFFFFFFull) return false;
    *process_id = (DWORD)id;
    *text = p;
    return true;
}

static bool is_random_name_character(wchar_t c)
{
    return is_digit(c) || (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || c == L'-' || c == L'_';
}

/* Whether `text` is exactly `count` characters that `member` takes. */
static bool is_run_to_end(const wchar_t* text, int count, bool (*member)(wchar_t))
{
    for (int i = 0; i < count; i++) {
        if (!member(text[i])) return false;
    }
    return text[count] == L'\0';
}

/* Whether `text` is a process id, `separator` and the `count` characters
 * of `member` that end a launcher's folder name; the id to *process_id. */
static bool is_id_and_suffix(const wchar_t* text, wchar_t separator, int count, bool (*member)(wchar_t),
                             DWORD* process_id)
{
    DWORD id = 0;
    if (!parse_process_id(&text, &id) || *text != separator || !is_run_to_end(text + 1, count, member)) return false;
    *process_id = id;
    return true;
}

bool parse_kept_sibling_name(const wchar_t* name, const wchar_t* kept, DWORD* process_id)
{
    size_t kept_length = wcslen(kept);
    if (kept_length == 0 || wcsncmp(name, kept, kept_length) != 0) return false;
    const wchar_t* p = name + kept_length;
    if (wcsncmp(p, L"~new-", 5) != 0 && wcsncmp(p, L"~old-", 5) != 0) return false;
    return is_id_and_suffix(p + 5, L'-', RANDOM_NAME_LENGTH, is_random_name_character, process_id);
}

bool parse_launcher_folder_name(const wchar_t* name, DWORD* process_id)
{
    if (wcsncmp(name, FOLDER_PREFIX, FOLDER_PREFIX_LENGTH) != 0) return false;
    return is_id_and_suffix(name + FOLDER_PREFIX_LENGTH, L'_', TIME_DIGITS, is_digit, process_id);
}

bool parse_feedback_file_name(const wchar_t* name, DWORD* process_id)
{
    if (wcsncmp(name, FEEDBACK_PREFIX, FEEDBACK_PREFIX_LENGTH) != 0) return false;
    const wchar_t* p = name + FEEDBACK_PREFIX_LENGTH;
    DWORD id = 0;
    if (!parse_process_id(&p, &id) || wcscmp(p, FEEDBACK_SUFFIX) != 0) return false;
    *process_id = id;
    return true;
}

/* The sweep's folder and our own folder's name, from TargetDirectory. */
static bool split_target_directory(Sweep* sweep)
{
    size_t length = wcslen(TargetDirectory);
    if (length == 0 || length >= PATH_BUFFER_CAPACITY) return false;
    memcpy(sweep->temp, TargetDirectory, (length + 1) * sizeof(wchar_t));
    while (length > 0 && sweep->temp[length - 1] == L'\\') sweep->temp[--length] = L'\0';
    wchar_t* last = wcsrchr(sweep->temp, L'\\');
    if (last == NULL) return false;
    wcscpy(sweep->own_name, last + 1);
    *last = L'\0';
    return true;
}

/* The sweep's folder is TEMP itself, for the feedback files. */
static bool use_temp(Sweep* sweep)
{
    DWORD length = GetTempPathW(PATH_BUFFER_CAPACITY, sweep->temp);
    if (length == 0 || length >= PATH_BUFFER_CAPACITY) return false;
    while (length > 0 && sweep->temp[length - 1] == L'\\') sweep->temp[--length] = L'\0';
    sweep->own_name[0] = L'\0';
    /* Another folder is swept now: its name is asked anew. */
    sweep->temp_named = 0;
    return length > 0;
}

/* The system's name for the swept folder (whatever links lead there). */
static bool name_temp(Sweep* sweep)
{
    /* "C:" alone would name the current folder of drive C. */
    size_t length = wcslen(sweep->temp);
    bool drive_root = length == 2 && sweep->temp[1] == L':';
    if (drive_root) wcscat(sweep->temp, L"\\");
    HANDLE folder = CreateFileW(sweep->temp, FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, NULL);
    if (drive_root) sweep->temp[length] = L'\0';
    if (folder == INVALID_HANDLE_VALUE) return false;
    bool named = GetFileInformationByHandleEx(folder, FileNameInfo, &sweep->name, sizeof(sweep->name)) != FALSE;
    CloseHandle(folder);
    if (!named) return false;
    size_t name_length = sweep->name.info.FileNameLength / sizeof(wchar_t);
    if (name_length + 1 > REMOVE_TREE_PATH_CAPACITY) return false;
    memcpy(sweep->expected, sweep->name.info.FileName, name_length * sizeof(wchar_t));
    if (name_length > 0 && sweep->expected[name_length - 1] == L'\\') name_length--;
    sweep->expected[name_length] = L'\0';
    sweep->temp_name_length = name_length;
    return true;
}

/* The system's name for the swept folder, asked when the first
 * candidate is checked: most sweeps find none, and every call to the
 * system is a call that the starting application waits behind under
 * Wine. */
static bool temp_is_named(Sweep* sweep)
{
    if (sweep->temp_named == 0) sweep->temp_named = name_temp(sweep) ? 1 : -1;
    return sweep->temp_named > 0;
}

/* sweep->path = temp + "\" + name; false when it does not fit. */
static bool compose(Sweep* sweep, const wchar_t* name)
{
    size_t length = wcslen(sweep->temp);
    if (length + 1 + wcslen(name) + 1 > PATH_BUFFER_CAPACITY) return false;
    wcscpy(sweep->path, sweep->temp);
    sweep->path[length] = L'\\';
    wcscpy(sweep->path + length + 1, name);
    return true;
}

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

/* FNV-1a over a name's code units: the record of private names given. */
static uint64_t name_hash(const wchar_t* name)
{
    return fnv1a64(FNV1A64_START, name, wcslen(name) * sizeof(wchar_t));
}

static bool moved_here(const Sweep* sweep, const wchar_t* leaf)
{
    uint64_t hash = name_hash(leaf);
    for (int i = 0; i < sweep->moved_count; i++) {
        if (sweep->moved[i] == hash) return true;
    }
    return false;
}

/* Whether the entry just listed, named with `process_id`, may belong to a
 * process that runs. The names this process gave (its own folder, one it
 * moved aside) are its own. Its id in another name follows the rule for
 * any id: made before this process, it was left by an earlier holder of
 * the id; made since, this process did not make it under a name of its
 * own, and it is nobody's leftover either, so it stays. */
static bool maker_may_run(const Sweep* sweep, DWORD process_id, const wchar_t* leaf)
{
    if (wcscmp(leaf, sweep->own_name) == 0 || moved_here(sweep, leaf)) return true;
    return process_may_run(process_id, &sweep->found.ftCreationTime);
}

/* Whether the system names the object behind `folder` as the entry
 * `leaf` directly in the swept folder. */
static bool named_in_temp(Sweep* sweep, HANDLE folder, const wchar_t* leaf)
{
    if (!temp_is_named(sweep)) return false;
    size_t leaf_length = wcslen(leaf);
    if (sweep->temp_name_length + 1 + leaf_length + 1 > REMOVE_TREE_PATH_CAPACITY) return false;
    sweep->expected[sweep->temp_name_length] = L'\\';
    wcscpy(sweep->expected + sweep->temp_name_length + 1, leaf);
    if (!GetFileInformationByHandleEx(folder, FileNameInfo, &sweep->name, sizeof(sweep->name))) return false;
    int length = (int)(sweep->name.info.FileNameLength / sizeof(wchar_t));
    return CompareStringOrdinal(sweep->name.info.FileName, length, sweep->expected, (int)wcslen(sweep->expected),
                                TRUE) == CSTR_EQUAL;
}

/*-*******************************************************
 *  Moving aside
 *********************************************************/

/* "\??\" + the swept folder in NT form + "\" + `leaf`, into the rename
 * request; false when it does not fit. An NT path because the request
 * goes to the file system as it is. */
static bool fill_rename(Sweep* sweep, const wchar_t* leaf)
{
    wchar_t* target = sweep->rename.info.FileName;
    const wchar_t* rest = sweep->temp;
    if (wcsncmp(rest, L"\\\\?\\", 4) == 0) {
        rest += 4;
        wcscpy(target, L"\\??\\");
    } else if (wcsncmp(rest, L"\\\\", 2) == 0) {
        rest += 2;
        wcscpy(target, L"\\??\\UNC\\");
    } else {
        wcscpy(target, L"\\??\\");
    }
    size_t length = wcslen(target);
    if (length + wcslen(rest) + 1 + wcslen(leaf) + 1 > RENAME_TARGET_CAPACITY) return false;
    wcscat(target, rest);
    wcscat(target, L"\\");
    wcscat(target, leaf);
    sweep->rename.info.ReplaceIfExists = FALSE;
    sweep->rename.info.RootDirectory = NULL;
    sweep->rename.info.FileNameLength = (DWORD)(wcslen(target) * sizeof(wchar_t));
    return true;
}

/* A private name for a folder moved aside: "Morvane9K_<own id>_<digits>"
 * among per-run folders, "<kept>~old-<own id>-<random>" beside the kept
 * folder `kept`, so that the sweep of the same kind of start takes it up
 * again if this process ends before it is removed. */
static void private_name(wchar_t* leaf, size_t capacity, const wchar_t* kept, DWORD serial)
{
    DWORD own_id = GetCurrentProcessId();
    if (kept == NULL) {
        _snwprintf(leaf, capacity, L"%ls%lu_%06lu", FOLDER_PREFIX, (unsigned long)own_id, (unsigned long)serial);
    } else {
        wchar_t random[RANDOM_NAME_CAPACITY];
        random_name_from_seed(serial ^ GetTickCount(), random);
        _snwprintf(leaf, capacity, L"%ls~old-%lu-%ls", kept, (unsigned long)own_id, random);
    }
    leaf[capacity - 1] = L'\0';
}

/* Renames the folder behind `folder` to a free private name; on success
 * sweep->path holds its new path. */
static bool move_aside(Sweep* sweep, HANDLE folder, const wchar_t* kept)
{
    DWORD own_id = GetCurrentProcessId();
    DWORD serial = (GetTickCount() ^ (own_id << 7)) % 1000000;
    for (int attempt = 0; attempt < PRIVATE_NAME_TRIES; attempt++, serial = (serial + 7919) % 1000000) {
        wchar_t leaf[PATH_BUFFER_CAPACITY];
        private_name(leaf, PATH_BUFFER_CAPACITY, kept, serial);
        /* Never our own folder's name: our child works in it. */
        if (wcscmp(leaf, sweep->own_name) == 0) continue;
        if (!fill_rename(sweep, leaf)) return false;
        DWORD size = (DWORD)(sizeof(FILE_RENAME_INFO) + sweep->rename.info.FileNameLength);
        if (SetFileInformationByHandle(folder, FileRenameInfo, &sweep->rename, size)) {
            if (sweep->moved_count < MOVED_NAME_RECORD) sweep->moved[sweep->moved_count++] = name_hash(leaf);
            return compose(sweep, leaf);
        }
        DWORD error = GetLastError();
        /* Taken: try the next name. Anything else: leave the folder. */
        if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS && error != ERROR_ACCESS_DENIED) {
            return false;
        }
    }
    return false;
}

/* A further condition on a folder open as itself for deletion, checked
 * before it is moved aside. */
typedef bool (*FolderCheck)(Sweep* sweep, HANDLE folder, const wchar_t* leaf, const void* context);

/* Takes the candidate `leaf` over if every condition holds (and `check`,
 * when given), and removes it; whether it was taken over. */
static bool sweep_one(Sweep* sweep, const wchar_t* leaf, const wchar_t* kept, const std::atomic<bool>* stop,
                      FolderCheck check = NULL, const void* context = NULL)
{
    if (!compose(sweep, leaf)) return false;
    /* With a further check, nobody else may rename the folder between the
     * check and the move: no delete sharing then. */
    DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | (check == NULL ? FILE_SHARE_DELETE : 0);
    DWORD access = DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE | (check == NULL ? 0 : READ_CONTROL);
    HANDLE folder = CreateFileW(sweep->path, access, share, NULL, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, NULL);
    /* Held by a running launcher process (error 32), or gone. */
    if (folder == INVALID_HANDLE_VALUE) return false;
    bool moved = named_in_temp(sweep, folder, leaf) && (check == NULL || check(sweep, folder, leaf, context)) &&
                 move_aside(sweep, folder, kept);
    CloseHandle(folder);
    if (!moved) return false;
    remove_tree(sweep->path, stop, REMOVE_TREE_ONE_THREAD);
    return true;
}

/* Sweeps the folders of the swept folder that match `pattern` and that
 * `parse` takes for a launcher's (given `context`: the kept folder's name,
 * or a template's form); one moved aside gets the private name beside
 * `aside` (the kept folder's name) or, when NULL, among per-run folders.
 * `taken` counts the folders taken over, up to SWEEP_FOLDER_LIMIT. */
static void sweep_matching(Sweep* sweep, const wchar_t* pattern,
                          bool (*parse)(const wchar_t* name, const wchar_t* context, DWORD* process_id),
                          const wchar_t* context, const wchar_t* aside, const std::atomic<bool>* stop, int* taken)
{
    if (*taken >= SWEEP_FOLDER_LIMIT || !compose(sweep, pattern)) return;
    HANDLE listing = FindFirstFileExW(sweep->path, FindExInfoBasic, &sweep->found, FindExSearchNameMatch, NULL,
                                      FIND_FIRST_EX_LARGE_FETCH);
    if (listing == INVALID_HANDLE_VALUE) return;
    do {
        if (stop != NULL && stop->load()) break;
        DWORD attributes = sweep->found.dwFileAttributes;
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) continue;
        const wchar_t* leaf = sweep->found.cFileName;
        DWORD process_id = 0;
        if (!parse(leaf, context, &process_id)) continue;
        if (maker_may_run(sweep, process_id, leaf)) continue;
        if (sweep->looking) {
            sweep->found_candidate = true;
            break;
        }
        if (sweep_one(sweep, leaf, aside, stop)) (*taken)++;
    } while (*taken < SWEEP_FOLDER_LIMIT && FindNextFileW(listing, &sweep->found));
    FindClose(listing);
}

/* Deletes the stale feedback file `leaf` of the swept folder if it is
 * one: a file, not a link, opened as itself at its place. A read-only one
 * stays as it is. */
static void delete_feedback_file(Sweep* sweep, const wchar_t* leaf)
{
    if (!compose(sweep, leaf)) return;
    /* Without backup semantics a folder does not open at all. */
    HANDLE file = CreateFileW(sweep->path, DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT, NULL);
    if (file == INVALID_HANDLE_VALUE) return;
    FILE_ATTRIBUTE_TAG_INFO tag;
    bool plain = GetFileInformationByHandleEx(file, FileAttributeTagInfo, &tag, sizeof(tag)) &&
                 (tag.FileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0;
    if (plain && named_in_temp(sweep, file, leaf)) {
        FILE_DISPOSITION_INFO disposition;
        disposition.DeleteFile = TRUE;
        SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof(disposition));
    }
    CloseHandle(file);
}

/* Deletes the feedback files in the swept folder whose launcher has
 * ended, up to SWEEP_FILE_LIMIT. */
static void sweep_feedback_files(Sweep* sweep, const std::atomic<bool>* stop)
{
    if (!compose(sweep, FEEDBACK_PREFIX L"*" FEEDBACK_SUFFIX)) return;
    HANDLE listing = FindFirstFileExW(sweep->path, FindExInfoBasic, &sweep->found, FindExSearchNameMatch, NULL,
                                      FIND_FIRST_EX_LARGE_FETCH);
    if (listing == INVALID_HANDLE_VALUE) return;
    DWORD own_id = GetCurrentProcessId();
    int tried = 0;
    do {
        if (stop != NULL && stop->load()) break;
        DWORD attributes = sweep->found.dwFileAttributes;
        if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) continue;
        DWORD process_id = 0;
        if (!parse_feedback_file_name(sweep->found.cFileName, &process_id)) continue;
        /* Our own id names this launch's own feedback file. */
        if (process_id == own_id || process_may_run(process_id, &sweep->found.ftCreationTime)) continue;
        if (sweep->looking) {
            sweep->found_candidate = true;
            break;
        }
        delete_feedback_file(sweep, sweep->found.cFileName);
        tried++;
    } while (tried < SWEEP_FILE_LIMIT && FindNextFileW(listing, &sweep->found));
    FindClose(listing);
}

static bool parse_per_run_name(const wchar_t* name, const wchar_t*, DWORD* process_id)
{
    return parse_launcher_folder_name(name, process_id);
}

/*-*******************************************************
 *  A chosen per-run template's folders
 *********************************************************/

/* `out` = the listing pattern of `form`: its text up to the first slot,
 * then "*". */
static bool form_pattern(wchar_t* out, size_t capacity, const wchar_t* form)
{
    size_t fixed = 0;
    while (form[fixed] != L'\0' && !(form[fixed] >= TEMPLATE_SLOT_PID && form[fixed] <= TEMPLATE_SLOT_VERSION)) {
        fixed++;
    }
    if (fixed + 2 > capacity) return false;
    wmemcpy(out, form, fixed);
    out[fixed] = L'*';
    out[fixed + 1] = L'\0';
    return true;
}

/* The last component of the template's form for `kinds` into `form`;
 * false when the template has none that the sweep may go by: slots above
 * the last component (its parent is no fixed folder then), none in it,
 * or a name that is not this start's own folder's form. */
static bool own_form(Sweep* sweep, unsigned kinds, wchar_t* form, size_t capacity)
{
    if (ChosenTemplate == NULL) return false;
    wchar_t* expanded = (wchar_t*)HeapAlloc(GetProcessHeap(), 0, PATH_BUFFER_CAPACITY * sizeof(wchar_t));
    if (expanded == NULL) return false;
    bool usable = expand_template_form(expanded, ChosenTemplate, PATH_BUFFER_CAPACITY, kinds);
    const wchar_t* last = form_last_component(expanded);
    if (usable) {
        int slots = form_slot_count(last);
        FormValues values;
        usable = slots > 0 && slots == form_slot_count(expanded) && wcslen(last) < capacity &&
                 name_matches_form(sweep->own_name, last, &values);
    }
    if (usable) wcscpy(form, last);
    HeapFree(GetProcessHeap(), 0, expanded);
    return usable;
}

/* Whether `name` has the exact form `form` with a {PID} value. */
static bool parse_form_name(const wchar_t* name, const wchar_t* form, DWORD* process_id)
{
    FormValues values;
    if (!name_matches_form(name, form, &values) || !values.has_process_id) return false;
    *process_id = values.process_id;
    return true;
}

/* Sweeps the folders of the launcher's own chosen per-run template beside
 * its own folder, under the conditions of the default form. Only a form
 * with a {PID} (whose process must have ended) and some fixed text: a
 * name of per-run values alone could be anybody's. */
static void sweep_chosen_form(Sweep* sweep, const std::atomic<bool>* stop, int* taken)
{
    wchar_t form[PATH_BUFFER_CAPACITY];
    if (!own_form(sweep, TEMPLATE_FORM_PER_RUN, form, PATH_BUFFER_CAPACITY)) return;
    bool has_pid = wcschr(form, TEMPLATE_SLOT_PID) != NULL;
    bool has_text = (int)wcslen(form) > form_slot_count(form);
    wchar_t pattern[PATH_BUFFER_CAPACITY];
    if (!has_pid || !has_text || !form_pattern(pattern, PATH_BUFFER_CAPACITY, form)) return;
    sweep_matching(sweep, pattern, parse_form_name, form, NULL, stop, taken);
}

/*-*******************************************************
 *  Older versions beside the kept folder
 *********************************************************/

/* At most this many folders of other versions are looked at by one start. */
#define VERSION_CANDIDATE_LIMIT 64

struct VersionCandidate {
    wchar_t name[MAX_PATH];
    uint64_t completed;
};

/* What a folder of another version must show (OldVersionCheck's context). */
struct VersionFacts {
    unsigned char payload[KEPT_IDENTITY_SIZE];
    uint64_t application;
    uint64_t completed; /* 0: any */
};

/* Reads the marker of the folder at sweep->path, opened as itself (a
 * plain file) and whole; false when there is none or it is damaged. */
static bool read_folder_marker(Sweep* sweep, MarkerFacts* facts)
{
    wchar_t path[PATH_BUFFER_CAPACITY + 32];
    size_t length = wcslen(sweep->path);
    if (length + 1 + wcslen(KEPT_MARKER_NAME) + 1 > PATH_BUFFER_CAPACITY + 32) return false;
    wcscpy(path, sweep->path);
    wcscat(path, L"\\" KEPT_MARKER_NAME);
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, NULL);
    if (file == INVALID_HANDLE_VALUE) return false;
    bool read = false;
    FILE_STANDARD_INFO standard;
    FILE_ATTRIBUTE_TAG_INFO tag;
    if (GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof(standard)) &&
        GetFileInformationByHandleEx(file, FileAttributeTagInfo, &tag, sizeof(tag)) && !standard.Directory &&
        (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 && standard.EndOfFile.QuadPart > 0 &&
        standard.EndOfFile.QuadPart <= KEPT_MARKER_MAX_SIZE) {
        DWORD size = (DWORD)standard.EndOfFile.QuadPart;
        unsigned char* bytes = (unsigned char*)malloc(size);
        DWORD got = 0;
        if (bytes != NULL && ReadFile(file, bytes, size, &got, NULL) && got == size) {
            read = marker_read(bytes, size, facts);
        }
        free(bytes);
    }
    CloseHandle(file);
    return read;
}

/* Whether the folder open as `folder` is another version of this
 * application: a plain folder (no link) owned by the user and private, with
 * a whole marker naming this application and another payload (and, when
 * `want->completed` is set, that completion time). */
static bool is_other_version(Sweep* sweep, HANDLE folder, const VersionFacts* want, uint64_t* completed)
{
    FILE_ATTRIBUTE_TAG_INFO tag;
    if (!GetFileInformationByHandleEx(folder, FileAttributeTagInfo, &tag, sizeof(tag))) return false;
    if ((tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        return false;
    }
    if (!folder_is_private(folder)) return false;
    MarkerFacts facts;
    if (!read_folder_marker(sweep, &facts) || !facts.has_application) return false;
    if (facts.application != want->application) return false;
    if (memcmp(facts.payload, want->payload, KEPT_IDENTITY_SIZE) == 0) return false;
    if (want->completed != 0 && facts.completed != want->completed) return false;
    *completed = facts.completed;
    return true;
}

/* The check right before the move: the folder is still the version that
 * was chosen. */
static bool still_that_version(Sweep* sweep, HANDLE folder, const wchar_t*, const void* context)
{
    uint64_t completed = 0;
    return is_other_version(sweep, folder, (const VersionFacts*)context, &completed);
}

static int by_completion(const void* a, const void* b)
{
    const VersionCandidate* left = (const VersionCandidate*)a;
    const VersionCandidate* right = (const VersionCandidate*)b;
    if (left->completed != right->completed) return left->completed < right->completed ? -1 : 1;
    return wcscmp(left->name, right->name);
}

/* Collects the other versions beside the kept folder `kept` (the form's
 * names, each looked at as itself); returns how many. */
static int collect_versions(Sweep* sweep, const wchar_t* form, const VersionFacts* own, VersionCandidate* found,
                            const std::atomic<bool>* stop)
{
    wchar_t pattern[PATH_BUFFER_CAPACITY];
    if (!form_pattern(pattern, PATH_BUFFER_CAPACITY, form) || !compose(sweep, pattern)) return 0;
    HANDLE listing = FindFirstFileExW(sweep->path, FindExInfoBasic, &sweep->found, FindExSearchNameMatch, NULL,
                                      FIND_FIRST_EX_LARGE_FETCH);
    if (listing == INVALID_HANDLE_VALUE) return 0;
    int count = 0;
    do {
        if (stop != NULL && stop->load()) break;
        DWORD attributes = sweep->found.dwFileAttributes;
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) continue;
        const wchar_t* leaf = sweep->found.cFileName;
        FormValues values;
        if (wcscmp(leaf, sweep->own_name) == 0 || !name_matches_form(leaf, form, &values)) continue;
        if (wcslen(leaf) >= MAX_PATH || !compose(sweep, leaf)) continue;
        /* Looked at only: a running launcher's hold shares reading. */
        HANDLE folder = CreateFileW(sweep->path, READ_CONTROL | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL, OPEN_EXISTING,
                                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, NULL);
        if (folder == INVALID_HANDLE_VALUE) continue;
        uint64_t completed = 0;
        if (named_in_temp(sweep, folder, leaf) && is_other_version(sweep, folder, own, &completed)) {
            wcscpy(found[count].name, leaf);
            found[count].completed = completed;
            count++;
        }
        CloseHandle(folder);
    } while (count < VERSION_CANDIDATE_LIMIT && FindNextFileW(listing, &sweep->found));
    FindClose(listing);
    return count;
}

/* Removes the folders of this application's other payloads beside the
 * kept folder `kept`, oldest first, until at most KeepVersions remain,
 * this start's own included. A folder in use stays and counts. */
static void remove_old_versions(Sweep* sweep, const wchar_t* kept, const std::atomic<bool>* stop)
{
    wchar_t form[PATH_BUFFER_CAPACITY];
    if (!own_form(sweep, TEMPLATE_FORM_PER_VERSION, form, PATH_BUFFER_CAPACITY)) return;
    /* Thousands of files go: not while the child starts, which they would
     * slow down on two cores. Choosing and renaming go on when the child
     * has ended by then (they are quick, and a short-lived application
     * would otherwise never see its older versions go); only the walk
     * stops, and a later start of F finishes it. */
    child_ready_wait();
    VersionFacts own;
    memcpy(own.payload, TargetFolder.payload_identity, sizeof(own.payload));
    own.application = TargetFolder.application;
    own.completed = 0;
    VersionCandidate* found =
        (VersionCandidate*)HeapAlloc(GetProcessHeap(), 0, VERSION_CANDIDATE_LIMIT * sizeof(VersionCandidate));
    if (found == NULL) return;
    int count = collect_versions(sweep, form, &own, found, NULL);
    qsort(found, (size_t)count, sizeof(VersionCandidate), by_completion);
    uint64_t remaining = (uint64_t)count + 1;
    for (int i = 0; i < count && remaining > KeepVersions; i++) {
        VersionFacts chosen = own;
        chosen.completed = found[i].completed;
        if (sweep_one(sweep, found[i].name, kept, stop, still_that_version, &chosen)) remaining--;
    }
    HeapFree(GetProcessHeap(), 0, found);
}

void sweep_set_template(const wchar_t* chosen_template, uint32_t keep_versions)
{
    ChosenTemplate = chosen_template;
    KeepVersions = keep_versions;
}

/* The sweep's passes over `sweep`: taking over what they find, or, when
 * it is `looking`, only telling whether they would find anything. */
static void run_passes(Sweep* sweep, const std::atomic<bool>* stop)
{
    int taken = 0;
    const wchar_t* kept_path = TargetFolder.kept_path[0] != L'\0' ? TargetFolder.kept_path : NULL;
    if (split_target_directory(sweep)) {
        if (kept_path == NULL) {
            sweep_matching(sweep, FOLDER_PREFIX L"*", parse_per_run_name, NULL, NULL, stop, &taken);
            if (!sweep->found_candidate) sweep_chosen_form(sweep, stop, &taken);
        } else {
            /* A kept folder's siblings lie beside it, where TargetDirectory
             * is too (it is F, or a sibling of F this start fell back to).
             * Only those: F's parent may be any folder, not TEMP. */
            const wchar_t* kept = wcsrchr(kept_path, L'\\');
            if (kept != NULL && kept[1] != L'\0' && wcslen(kept) + 2 < PATH_BUFFER_CAPACITY) {
                wchar_t pattern[PATH_BUFFER_CAPACITY];
                wcscpy(pattern, kept + 1);
                wcscat(pattern, L"~*");
                /* Older versions, then the siblings that ended starts
                 * left (among them an older version that an earlier start
                 * moved aside and could not finish removing). */
                if (!sweep->looking && KeepVersions > 0 && running_from_kept_folder(&TargetFolder)) {
                    remove_old_versions(sweep, kept + 1, stop);
                }
                sweep_matching(sweep, pattern, parse_kept_sibling_name, kept + 1, kept + 1, stop, &taken);
            }
        }
    }
    if (sweep->found_candidate || (stop != NULL && stop->load())) return;
    if (use_temp(sweep)) sweep_feedback_files(sweep, stop);
}

static Sweep* new_sweep(bool looking)
{
    Sweep* sweep = (Sweep*)HeapAlloc(GetProcessHeap(), 0, sizeof(Sweep));
    if (sweep == NULL) return NULL;
    sweep->moved_count = 0;
    sweep->temp_named = 0;
    sweep->looking = looking;
    sweep->found_candidate = false;
    return sweep;
}

void sweep_stale_folders(const std::atomic<bool>* stop)
{
    Sweep* sweep = new_sweep(false);
    if (sweep == NULL) return;
    run_passes(sweep, stop);
    HeapFree(GetProcessHeap(), 0, sweep);
}

/* Whether a sweep would find a folder or a feedback file to take over:
 * the same listings and process checks, nothing opened. */
static bool sweep_would_find_something(void)
{
    Sweep* sweep = new_sweep(true);
    if (sweep == NULL) return true;
    run_passes(sweep, NULL);
    bool found = sweep->found_candidate;
    HeapFree(GetProcessHeap(), 0, sweep);
    return found;
}

/*-*******************************************************
 *  Thread
 *********************************************************/

static DWORD WINAPI sweep_thread(LPVOID)
{
    sweep_stale_folders(&SweepStop);
    return 0;
}

void start_stale_sweep(void)
{
    if (SweepThread != NULL) return;
    /* Most starts find nothing to sweep, and a thread is the larger part
     * of a sweep's cost to the starting application: under Wine about a
     * millisecond of a later start from a kept folder. So the listings
     * run here first, and a thread only when they find something, or when
     * older versions may go (that pass waits for the child's hand-off). */
    if (KeepVersions == 0 && !sweep_would_find_something()) return;
    SweepStop.store(false);
    SweepThread = CreateThread(NULL, 0, sweep_thread, NULL, CREATE_SUSPENDED, NULL);
    if (SweepThread == NULL) return;
    /* Behind the application: the sweep is housekeeping. */
    SetThreadPriority(SweepThread, THREAD_PRIORITY_LOWEST);
    ResumeThread(SweepThread);
}

void finish_stale_sweep(void)
{
    if (SweepThread == NULL) return;
    SweepStop.store(true);
    child_ready_release();
    WaitForSingleObject(SweepThread, SWEEP_STOP_WAIT_MS);
    CloseHandle(SweepThread);
    SweepThread = NULL;
}
