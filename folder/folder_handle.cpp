/* ******************************************************************
 * folder_handle.cpp — creating, filling and renaming a folder through its
 * handle.
 *
 * NtCreateFile is the one documented call that creates a folder and hands
 * back a handle to exactly the folder it created, and that opens a name
 * relative to a folder handle (OBJECT_ATTRIBUTES.RootDirectory); it is
 * called through folder/ntdll.h.
 ****************************************************************** */
#include "folder/folder_handle.h"

#include <windows.h>
#include <winternl.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "folder/ntdll.h"
#include "paths/path_buffer.h"

/* One NtCreateFile call; the handle, or INVALID_HANDLE_VALUE with the
 * status turned into a system error code in GetLastError. `name` of
 * `length` code units, relative to `root` when that is not NULL. */
static HANDLE nt_create(HANDLE root, const wchar_t* name, size_t length, ACCESS_MASK access,
                        PSECURITY_DESCRIPTOR descriptor, ULONG share, ULONG disposition, ULONG options)
{
    const NtdllFunctions* ntdll = ntdll_functions();
    if (ntdll->NtCreateFile == NULL || ntdll->RtlNtStatusToDosError == NULL) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    if (length * sizeof(wchar_t) > 0xFFFE) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return INVALID_HANDLE_VALUE;
    }
    UNICODE_STRING object_name;
    object_name.Length = (USHORT)(length * sizeof(wchar_t));
    object_name.MaximumLength = object_name.Length;
    object_name.Buffer = (PWSTR)name;
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &object_name, OBJ_CASE_INSENSITIVE, root, descriptor);
    IO_STATUS_BLOCK status_block;
    memset(&status_block, 0, sizeof(status_block));
    HANDLE handle = NULL;
    NTSTATUS status = ntdll->NtCreateFile(&handle, access | SYNCHRONIZE, &attributes, &status_block, NULL,
                                          FILE_ATTRIBUTE_NORMAL, share, disposition,
                                          options | FILE_SYNCHRONOUS_IO_NONALERT, NULL, 0);
    if (!NT_SUCCESS(status)) {
        SetLastError(ntdll->RtlNtStatusToDosError(status));
        return INVALID_HANDLE_VALUE;
    }
    return handle;
}

/* `path` (absolute, Win32 form) in the system's own form: "\??\C:\...",
 * "\??\UNC\host\share\...". False, with ERROR_FILENAME_EXCED_RANGE, when
 * it does not fit. */
static bool native_path(const wchar_t* path, wchar_t* out, size_t capacity)
{
    out[0] = L'\0';
    const wchar_t* rest = path;
    const wchar_t* prefix = L"\\??\\";
    if (wcsncmp(path, L"\\\\?\\", 4) == 0 || wcsncmp(path, L"\\\\.\\", 4) == 0) {
        rest = path + 4;
    } else if (wcsncmp(path, L"\\\\", 2) == 0) {
        rest = path + 2;
        prefix = L"\\??\\UNC\\";
    }
    size_t needed = wcslen(prefix) + wcslen(rest) + 1;
    if (needed > capacity) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return false;
    }
    wcscpy(out, prefix);
    wcscat(out, rest);
    return true;
}

/*-*******************************************************
 *  Folders
 *********************************************************/

/* The rights a folder handle of the parent needs: list the folder, create
 * files and folders in it (relative opens), read its attributes, identity
 * and security. */
static const ACCESS_MASK FOLDER_ACCESS =
    FILE_LIST_DIRECTORY | FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | READ_CONTROL;

HANDLE folder_create(const wchar_t* path, PSECURITY_DESCRIPTOR descriptor, bool renamable)
{
    wchar_t native[PATH_BUFFER_CAPACITY + 8];
    if (!native_path(path, native, PATH_BUFFER_CAPACITY + 8)) return INVALID_HANDLE_VALUE;
    ACCESS_MASK access = FOLDER_ACCESS | (renamable ? DELETE : 0);
    /* FILE_CREATE never follows or takes over anything there, a link too. */
    return nt_create(NULL, native, wcslen(native), access, descriptor, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     FILE_CREATE, FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT);
}

HANDLE folder_create_file(HANDLE folder, const wchar_t* name, size_t length, bool create_new)
{
    /* GENERIC_WRITE as CreateFileW asks for it, with the attributes that
     * it adds. */
    return nt_create(folder, name, length, GENERIC_WRITE | FILE_READ_ATTRIBUTES, NULL, FILE_SHARE_WRITE,
                     create_new ? FILE_CREATE : FILE_OVERWRITE_IF, FILE_NON_DIRECTORY_FILE);
}

bool folder_rename(HANDLE folder, const wchar_t* target)
{
    wchar_t native[PATH_BUFFER_CAPACITY + 8];
    if (!native_path(target, native, PATH_BUFFER_CAPACITY + 8)) return false;
    size_t name_bytes = wcslen(native) * sizeof(wchar_t);
    size_t size = sizeof(FILE_RENAME_INFO) + name_bytes;
    FILE_RENAME_INFO* rename = (FILE_RENAME_INFO*)calloc(1, size);
    if (rename == NULL) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    /* No folder replaces another: an existing target fails, whoever made it. */
    rename->ReplaceIfExists = FALSE;
    rename->RootDirectory = NULL;
    rename->FileNameLength = (DWORD)name_bytes;
    memcpy(rename->FileName, native, name_bytes);
    BOOL renamed = SetFileInformationByHandle(folder, FileRenameInfo, rename, (DWORD)size);
    DWORD code = renamed ? ERROR_SUCCESS : GetLastError();
    free(rename);
    SetLastError(code);
    return renamed != FALSE;
}

HANDLE folder_pin_file(HANDLE folder, const wchar_t* name, size_t length)
{
    /* Reading the data makes the handle take part in the sharing checks
     * (one that only reads attributes would deny nobody anything). */
    return nt_create(folder, name, length, FILE_READ_DATA | FILE_READ_ATTRIBUTES, NULL, FILE_SHARE_READ, FILE_OPEN,
                     FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT);
}

HANDLE file_open_native(const wchar_t* native)
{
    return nt_create(NULL, native, wcslen(native), FILE_READ_ATTRIBUTES, NULL,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN, 0);
}

/* A second handle on the object open as `handle`: an empty name relative
 * to it opens the object itself. */
static HANDLE reopen(HANDLE handle, ACCESS_MASK access, ULONG share)
{
    return nt_create(handle, L"", 0, access, NULL, share, FILE_OPEN, FILE_DIRECTORY_FILE);
}

HANDLE folder_settle_hold(HANDLE folder)
{
    /* Two steps, since a handle that asks for no delete sharing cannot be
     * opened while one with DELETE access is: first a handle that shares
     * deletion (the old one still keeps everybody else from deleting),
     * then, once the old one is closed, the hold itself. The object stays
     * open throughout, so both handles name the same folder. */
    HANDLE bridge = reopen(folder, FOLDER_ACCESS, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    CloseHandle(folder);
    if (bridge == INVALID_HANDLE_VALUE) return INVALID_HANDLE_VALUE;
    HANDLE hold = reopen(bridge, FOLDER_ACCESS, FILE_SHARE_READ | FILE_SHARE_WRITE);
    DWORD code = hold == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
    CloseHandle(bridge);
    SetLastError(code);
    return hold;
}

/*-*******************************************************
 *  Identity
 *********************************************************/

static void put_hex(wchar_t* out, const unsigned char* bytes, size_t count)
{
    static const wchar_t digits[] = L"0123456789abcdef";
    for (size_t i = 0; i < count; i++) {
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 15];
    }
}

/* FILE_ID_INFO and its class (Windows 8 and later; the headers offer it
 * only to programs that require that system). An older system refuses the
 * class, and the narrow index serves. */
struct WideFileId {
    ULONGLONG volume_serial;
    BYTE file_id[16];
};
static const FILE_INFO_BY_HANDLE_CLASS FILE_ID_INFO_CLASS = (FILE_INFO_BY_HANDLE_CLASS)18;

bool folder_identity(HANDLE handle, wchar_t text[FOLDER_IDENTITY_CAPACITY])
{
    ULONGLONG volume = 0;
    unsigned char id[16];
    /* The 128-bit id where the file system has one (ReFS needs it); the
     * 64-bit index otherwise. Both processes of a launch ask the same
     * system, so they take the same branch. */
    WideFileId wide;
    BY_HANDLE_FILE_INFORMATION narrow;
    if (GetFileInformationByHandleEx(handle, FILE_ID_INFO_CLASS, &wide, sizeof(wide))) {
        volume = wide.volume_serial;
        memcpy(id, wide.file_id, 16);
    } else if (GetFileInformationByHandle(handle, &narrow)) {
        volume = narrow.dwVolumeSerialNumber;
        ULONGLONG index = ((ULONGLONG)narrow.nFileIndexHigh << 32) | narrow.nFileIndexLow;
        memset(id, 0, 8);
        for (int i = 0; i < 8; i++) id[8 + i] = (unsigned char)(index >> (56 - 8 * i));
    } else {
        return false;
    }
    unsigned char serial[8];
    for (int i = 0; i < 8; i++) serial[i] = (unsigned char)(volume >> (56 - 8 * i));
    put_hex(text, serial, 8);
    text[16] = L'-';
    put_hex(text + 17, id, 16);
    text[49] = L'\0';
    return true;
}

HANDLE folder_open_identified(const wchar_t* path, DWORD access, DWORD share, const wchar_t* identity)
{
    HANDLE handle = CreateFileW(path, access, share, NULL, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
    if (handle == INVALID_HANDLE_VALUE) return handle;
    wchar_t found[FOLDER_IDENTITY_CAPACITY];
    if (!folder_identity(handle, found)) {
        DWORD code = GetLastError();
        CloseHandle(handle);
        SetLastError(code);
        return INVALID_HANDLE_VALUE;
    }
    if (identity == NULL || wcscmp(found, identity) != 0) {
        CloseHandle(handle);
        SetLastError(ERROR_FILE_INVALID);
        return INVALID_HANDLE_VALUE;
    }
    return handle;
}

bool folder_is_named(HANDLE folder, const wchar_t* path)
{
    wchar_t held[FOLDER_IDENTITY_CAPACITY];
    if (!folder_identity(folder, held)) return false;
    HANDLE named = folder_open_identified(path, FILE_READ_ATTRIBUTES,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, held);
    if (named == INVALID_HANDLE_VALUE) return false;
    CloseHandle(named);
    return true;
}
