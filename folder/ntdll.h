/* ******************************************************************
 * ntdll.h — the NTDLL functions the launcher calls, found once.
 *
 * NTDLL is mapped into every process, so using it loads nothing. Its
 * functions are found by name (GetProcAddress): Microsoft documents no
 * import library for several of them, and the launcher's import
 * directory names KERNEL32 and the C runtime alone. Each caller decides
 * for itself what it does on a system that lacks one.
 ****************************************************************** */
#ifndef TOLBEK_FOLDER_NTDLL_H
#define TOLBEK_FOLDER_NTDLL_H

#include <windows.h>
#include <winternl.h>

/*-*******************************************************
 *  Status values
 *
 *  The values the callers compare with (ntstatus.h), spelt as ntstatus.h
 *  spells them, so that it may be included next to this header.
 *********************************************************/

#ifndef STATUS_SUCCESS
#define STATUS_SUCCESS ((NTSTATUS)0x00000000)
#endif
#ifndef STATUS_BUFFER_OVERFLOW
#define STATUS_BUFFER_OVERFLOW ((NTSTATUS)0x80000005)
#endif
#ifndef STATUS_NOT_IMPLEMENTED
#define STATUS_NOT_IMPLEMENTED ((NTSTATUS)0xC0000002)
#endif
#ifndef STATUS_INVALID_INFO_CLASS
#define STATUS_INVALID_INFO_CLASS ((NTSTATUS)0xC0000003)
#endif
/* winnt.h has this one as a DWORD (an exception code too); the functions
 * here return it as the signed NTSTATUS it is. */
#undef STATUS_INVALID_PARAMETER
#define STATUS_INVALID_PARAMETER ((NTSTATUS)0xC000000D)
#ifndef STATUS_ACCESS_DENIED
#define STATUS_ACCESS_DENIED ((NTSTATUS)0xC0000022)
#endif
#ifndef STATUS_BUFFER_TOO_SMALL
#define STATUS_BUFFER_TOO_SMALL ((NTSTATUS)0xC0000023)
#endif
#ifndef STATUS_OBJECT_NAME_NOT_FOUND
#define STATUS_OBJECT_NAME_NOT_FOUND ((NTSTATUS)0xC0000034)
#endif
#ifndef STATUS_NOT_SUPPORTED
#define STATUS_NOT_SUPPORTED ((NTSTATUS)0xC00000BB)
#endif
#ifndef STATUS_CANNOT_DELETE
#define STATUS_CANNOT_DELETE ((NTSTATUS)0xC0000121)
#endif

/*-*******************************************************
 *  Functions
 *********************************************************/

typedef NTSTATUS(NTAPI* NtCreateFileFunction)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK,
                                              PLARGE_INTEGER, ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
typedef NTSTATUS(NTAPI* NtOpenFileFunction)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK, ULONG, ULONG);
typedef NTSTATUS(NTAPI* NtQueryInformationFileFunction)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, FILE_INFORMATION_CLASS);
typedef NTSTATUS(NTAPI* NtSetInformationFileFunction)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, FILE_INFORMATION_CLASS);
typedef NTSTATUS(NTAPI* NtQueryObjectFunction)(HANDLE, OBJECT_INFORMATION_CLASS, PVOID, ULONG, PULONG);
typedef NTSTATUS(NTAPI* NtOpenProcessTokenFunction)(HANDLE, ACCESS_MASK, PHANDLE);
typedef NTSTATUS(NTAPI* NtQueryInformationTokenFunction)(HANDLE, TOKEN_INFORMATION_CLASS, PVOID, ULONG, PULONG);
typedef NTSTATUS(NTAPI* NtQuerySecurityObjectFunction)(HANDLE, SECURITY_INFORMATION, PSECURITY_DESCRIPTOR, ULONG,
                                                       PULONG);
typedef NTSTATUS(NTAPI* NtAreMappedFilesTheSameFunction)(PVOID, PVOID);
typedef ULONG(NTAPI* RtlNtStatusToDosErrorFunction)(NTSTATUS);

/* One member per function, named as NTDLL exports it; NULL where this
 * system does not export it. */
struct NtdllFunctions {
    NtCreateFileFunction NtCreateFile;
    NtOpenFileFunction NtOpenFile;
    NtQueryInformationFileFunction NtQueryInformationFile;
    NtSetInformationFileFunction NtSetInformationFile;
    NtQueryObjectFunction NtQueryObject;
    NtOpenProcessTokenFunction NtOpenProcessToken;
    NtQueryInformationTokenFunction NtQueryInformationToken;
    NtQuerySecurityObjectFunction NtQuerySecurityObject;
    NtAreMappedFilesTheSameFunction NtAreMappedFilesTheSame;
    RtlNtStatusToDosErrorFunction RtlNtStatusToDosError;
};

/* The functions, looked up by the first call in the process; a call from
 * another thread meanwhile waits for that lookup and sees its result.
 * Never NULL; the record does not change after. */
const NtdllFunctions* ntdll_functions(void);

#endif
