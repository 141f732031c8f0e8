/* ******************************************************************
 * ntdll.cpp — finding NTDLL's functions, once per process: threads may
 * ask at the same moment, and InitOnceExecuteOnce runs the lookup on one
 * of them and makes its writes visible to every thread it lets through.
 ****************************************************************** */
#include "folder/ntdll.h"

static INIT_ONCE LookedUp = INIT_ONCE_STATIC_INIT;
static NtdllFunctions Functions;

/* Fills Functions. Always done: a function that is not there stays NULL,
 * and asking again would not find it either. */
static BOOL CALLBACK look_up(PINIT_ONCE, PVOID, PVOID*)
{
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (ntdll == NULL) return TRUE;
#define LOOK_UP(name) Functions.name = (name##Function)(void*)GetProcAddress(ntdll, #name)
    LOOK_UP(NtCreateFile);
    LOOK_UP(NtOpenFile);
    LOOK_UP(NtQueryInformationFile);
    LOOK_UP(NtSetInformationFile);
    LOOK_UP(NtQueryObject);
    LOOK_UP(NtOpenProcessToken);
    LOOK_UP(NtQueryInformationToken);
    LOOK_UP(NtQuerySecurityObject);
    LOOK_UP(NtAreMappedFilesTheSame);
    LOOK_UP(RtlNtStatusToDosError);
#undef LOOK_UP
    return TRUE;
}

const NtdllFunctions* ntdll_functions(void)
{
    InitOnceExecuteOnce(&LookedUp, look_up, NULL, NULL);
    return &Functions;
}
