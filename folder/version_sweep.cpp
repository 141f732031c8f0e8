/* ******************************************************************
 * version_sweep.cpp — choosing the older versions by their markers, and
 * taking them oldest first.
 ****************************************************************** */
#include "folder/version_sweep.h"

#include <windows.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "common/marker.h"
#include "folder/folder_trust.h"
#include "folder/kept_folder.h"
#include "folder/sweep_names.h"
#include "paths/path_buffer.h"
#include "paths/template.h"

/* What a folder of another version must show (still_that_version's
 * context). */
struct VersionFacts {
    const SweepPlan* plan; /* its application, and a payload not its own */
    uint64_t completed;    /* 0: any */
};

/* Whether the folder open as `folder` (its path in place->path) is another
 * version as find_older_versions says; when `want->completed` is set, the
 * one of that completion time. */
static bool is_other_version(SweptFolder* place, HANDLE folder, const VersionFacts* want, uint64_t* completed)
{
    if (!is_plain_object(folder, true) || !folder_is_private(folder)) return false;
    size_t size = 0;
    unsigned char* marker = read_kept_marker(place->path, &size, true);
    MarkerFacts facts;
    bool read = marker != NULL && marker_read(marker, size, &facts);
    free(marker);
    if (!read || !facts.has_application) return false;
    if (facts.application != want->plan->application) return false;
    if (memcmp(facts.payload, want->plan->payload, MARKER_IDENTITY_SIZE) == 0) return false;
    if (want->completed != 0 && facts.completed != want->completed) return false;
    *completed = facts.completed;
    return true;
}

/* The check right before the move: the folder is still the version that
 * was chosen. */
static bool still_that_version(SweptFolder* place, HANDLE folder, const void* context)
{
    uint64_t completed = 0;
    return is_other_version(place, folder, (const VersionFacts*)context, &completed);
}

static int by_completion(const void* a, const void* b)
{
    const OlderVersion* left = (const OlderVersion*)a;
    const OlderVersion* right = (const OlderVersion*)b;
    if (left->completed != right->completed) return left->completed < right->completed ? -1 : 1;
    return wcscmp(left->name, right->name);
}

/*-*******************************************************
 *  The pass
 *********************************************************/

OlderVersions* older_versions_begin(const StaleSweep* sweep)
{
    const SweepPlan* plan = &sweep->plan;
    if (plan->keep_versions == 0 || !plan->runs_from_kept_folder || plan->kept_name[0] == L'\0') return NULL;
    if (wcslen(plan->kept_name) + 3 >= PATH_BUFFER_CAPACITY) return NULL;
    OlderVersions* versions = (OlderVersions*)HeapAlloc(GetProcessHeap(), 0, sizeof(OlderVersions));
    if (versions == NULL) return NULL;
    versions->count = 0;
    versions->place = swept_folder_new(plan->folder, true);
    if (versions->place == NULL ||
        !chosen_form_of_own_folder(plan->chosen_template, versions->place->own_name, TEMPLATE_FORM_PER_VERSION,
                                   versions->form, PATH_BUFFER_CAPACITY)) {
        older_versions_end(versions);
        return NULL;
    }
    return versions;
}

void older_versions_end(OlderVersions* versions)
{
    if (versions == NULL) return;
    swept_folder_free(versions->place);
    HeapFree(GetProcessHeap(), 0, versions);
}

void find_older_versions(StaleSweep* sweep, OlderVersions* versions)
{
    SweptFolder* place = versions->place;
    VersionFacts own = {&sweep->plan, 0};
    versions->count = 0;
    wchar_t pattern[PATH_BUFFER_CAPACITY];
    if (!form_listing_pattern(pattern, PATH_BUFFER_CAPACITY, versions->form)) return;
    HANDLE listing = swept_list(place, pattern);
    if (listing == INVALID_HANDLE_VALUE) return;
    do {
        if (!listed_as_plain(place, true)) continue;
        const wchar_t* leaf = place->found.cFileName;
        FormValues values;
        if (wcscmp(leaf, place->own_name) == 0 || !name_matches_form(leaf, versions->form, &values)) continue;
        if (wcslen(leaf) >= MAX_PATH || !swept_compose(place, leaf)) continue;
        /* Looked at only: a running launcher's hold shares reading. */
        HANDLE folder = CreateFileW(place->path, READ_CONTROL | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL, OPEN_EXISTING,
                                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, NULL);
        if (folder == INVALID_HANDLE_VALUE) continue;
        uint64_t completed = 0;
        if (named_at_path(folder, place->path) && is_other_version(place, folder, &own, &completed)) {
            OlderVersion* found = &versions->found[versions->count++];
            wcscpy(found->name, leaf);
            found->completed = completed;
        }
        CloseHandle(folder);
    } while (versions->count < VERSION_CANDIDATE_LIMIT && FindNextFileW(listing, &place->found));
    FindClose(listing);
    qsort(versions->found, (size_t)versions->count, sizeof(OlderVersion), by_completion);
}

int take_older_versions(StaleSweep* sweep, OlderVersions* versions)
{
    const SweepPlan* plan = &sweep->plan;
    uint64_t remaining = (uint64_t)versions->count + 1;
    int taken = 0;
    for (int i = 0; i < versions->count && remaining > plan->keep_versions; i++) {
        VersionFacts chosen = {plan, versions->found[i].completed};
        if (take_folder(versions->place, &sweep->moved, versions->found[i].name, plan->kept_name, &sweep->stop,
                        still_that_version, &chosen)) {
            remaining--;
            taken++;
        }
    }
    return taken;
}
