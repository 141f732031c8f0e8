/* ******************************************************************
 * role.cpp — the role decision and the parent's environment preparation.
 ****************************************************************** */
#include "launcher/role.h"

#include <windows.h>
#include <psapi.h>
#include <errno.h>
#include <stdlib.h>
#include <wchar.h>

#include "paths/environment.h"
#include "paths/own_path.h"

static wchar_t PeerPath[PEER_PATH_CAPACITY];

/* The id in TOLBEK_ONEFILE_PARENT, or false when the value is absent, empty
 * or not a whole decimal number in range. Leading white space and a sign
 * pass, as wcstol takes them. */
static bool read_parent_id(DWORD* id)
{
    wchar_t* value = environment_get(ENV_ONEFILE_PARENT);
    if (value == NULL) return false;
    wchar_t* end = NULL;
    errno = 0;
    long number = wcstol(value, &end, 10);
    bool whole = errno != ERANGE && end != value && *end == L'\0';
    free(value);
    if (!whole) return false;
    *id = (DWORD)number;
    return true;
}

/* True when `process` runs the same executable as this process. */
static bool runs_same_executable(HANDLE process)
{
    if (K32GetModuleFileNameExW(process, NULL, PeerPath, PEER_PATH_CAPACITY) == 0) return false;
    resolve_final_path(PeerPath, PEER_PATH_CAPACITY);
    shorten_directory_part(PeerPath, PEER_PATH_CAPACITY);
    /* Exact and case-sensitive, terminator included. */
    return wcscmp(PeerPath, own_executable_path(true)) == 0;
}

ProcessRole decide_role(void)
{
    DWORD id = 0;
    if (!read_parent_id(&id)) return ROLE_PARENT;
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, id);
    if (process == NULL) return ROLE_PARENT;
    bool same = runs_same_executable(process);
    CloseHandle(process);
    return same ? ROLE_CHILD : ROLE_PARENT;
}

const char* const CHILD_ROLE_VARIABLES[6] = {
    ENV_ONEFILE_PARENT, ENV_ONEFILE_TIME_US, ENV_ONEFILE_START,
    ENV_ONEFILE_RANDOM, ENV_ONEFILE_TARGET,  ENV_ONEFILE_FOLDER_ID,
};

void prepare_parent_environment(void)
{
    for (const char* name : CHILD_ROLE_VARIABLES) environment_unset(name);
    wchar_t id[128];
    format_process_id(GetCurrentProcessId(), id, 128);
    environment_set(ENV_ONEFILE_PARENT, id);
}
