/* ******************************************************************
 * ntdll.cpp — finding NTDLL's functions, once per process.
 *
 * The main thread, a console handler thread and the sweeping thread may
 * ask at the same moment: InitOnceExecuteOnce runs the lookup on one of
 * them and makes its writes visible to every thread it lets through.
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
    Functions.NtCreateFile = (NtCreateFileFunction)(void*)GetProcAddress(ntdll, "NtCreateFile");
    Functions.NtOpenFile = (NtOpenFileFunction)(void*)GetProcAddress(ntdll, "NtOpenFile");
    Functions.NtQueryInformationFile =
        (NtQueryInformationFileFunction)(void*)GetProcAddress(ntdll, "NtQueryInformationFile");
    Functions.NtSetInformationFile = (NtSetInformationFileFunction)(void*)GetProcAddress(ntdll, "NtSetInformationFile");
    Functions.NtQueryObject = (NtQueryObjectFunction)(void*)GetProcAddress(ntdll, "NtQueryObject");
    Functions.NtOpenProcessToken = (NtOpenProcessTokenFunction)(void*)GetProcAddress(ntdll, "NtOpenProcessToken");
    Functions.NtQueryInformationToken =
        (NtQueryInformationTokenFunction)(void*)GetProcAddress(ntdll, "NtQueryInformationToken");
    Functions.NtQuerySecurityObject =
        (NtQuerySecurityObjectFunction)(void*)GetProcAddress(ntdll, "NtQuerySecurityObject");
    Functions.NtAreMappedFilesTheSame =
        (NtAreMappedFilesTheSameFunction)(void*)GetProcAddress(ntdll, "NtAreMappedFilesTheSame");
    Functions.RtlNtStatusToDosError =
        (RtlNtStatusToDosErrorFunction)(void*)GetProcAddress(ntdll, "RtlNtStatusToDosError");
    return TRUE;
}

const NtdllFunctions* ntdll_functions(void)
{
    /* look_up never fails, so neither does this call. */
    InitOnceExecuteOnce(&LookedUp, look_up, NULL, NULL);
    return &Functions;
}
