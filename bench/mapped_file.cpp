/* ******************************************************************
 * mapped_file.cpp — a whole file as memory, mapped or loaded.
 ****************************************************************** */
#include "bench/mapped_file.h"

// Fills file, mapping and data in that order from an empty state, so whichever step fails,
// unmap_file can release just what was obtained. On success both handles and the view stay open
// until the caller passes the struct to unmap_file.
bool map_file(const wchar_t* path, MappedFile* mapped)
{
    *mapped = MappedFile{NULL, 0, INVALID_HANDLE_VALUE, NULL};
    mapped->file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    if (mapped->file == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER size;
    if (!GetFileSizeEx(mapped->file, &size)) {
        // Saved before the cleanup, whose own system calls may overwrite the last error the caller
        // is to see.
        DWORD code = GetLastError();
        unmap_file(mapped);
        SetLastError(code);
        return false;
    }
    mapped->size = (uint64_t)size.QuadPart;
    // The two zeros take the file's current size as the mapping's size; an empty file fails here.
    mapped->mapping = CreateFileMappingW(mapped->file, NULL, PAGE_READONLY, 0, 0, NULL);
    if (mapped->mapping == NULL) {
        DWORD code = GetLastError();
        unmap_file(mapped);
        SetLastError(code);
        return false;
    }
    mapped->data = (const unsigned char*)MapViewOfFile(mapped->mapping, FILE_MAP_READ, 0, 0, 0);
    if (mapped->data == NULL) {
        DWORD code = GetLastError();
        unmap_file(mapped);
        SetLastError(code);
        return false;
    }
    return true;
}

// Accepts a partly filled struct, and the final reset makes a second call harmless. The struct
// must have been through map_file first.
void unmap_file(MappedFile* mapped)
{
    if (mapped->data != NULL) UnmapViewOfFile(mapped->data);
    if (mapped->mapping != NULL) CloseHandle(mapped->mapping);
    if (mapped->file != INVALID_HANDLE_VALUE) CloseHandle(mapped->file);
    *mapped = MappedFile{NULL, 0, INVALID_HANDLE_VALUE, NULL};
}

/* Reads `size` bytes of `file` into `buffer`; false with the last error
 * set when the file ends early or a read fails. */
static bool read_exactly(HANDLE file, unsigned char* buffer, uint64_t size)
{
    // ReadFile counts in 32 bits, so a 64-bit size is split into 16 MiB pieces: 40 MiB is asked
    // for as 16, 16 and 8.
    const DWORD PIECE = 1u << 24;
    while (size > 0) {
        DWORD want = size < PIECE ? (DWORD)size : PIECE;
        DWORD got = 0;
        if (!ReadFile(file, buffer, want, &got, NULL)) return false;
        // At the end of the file ReadFile succeeds with 0 bytes; without this test the loop would
        // never end.
        if (got == 0) {
            SetLastError(ERROR_HANDLE_EOF);
            return false;
        }
        buffer += got;
        size -= got;
    }
    return true;
}

unsigned char* load_file(const wchar_t* path, uint64_t* size)
{
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                              FILE_FLAG_SEQUENTIAL_SCAN, NULL);
    if (file == INVALID_HANDLE_VALUE) return NULL;
    LARGE_INTEGER length;
    if (!GetFileSizeEx(file, &length)) {
        DWORD code = GetLastError();
        CloseHandle(file);
        SetLastError(code);
        return NULL;
    }
    // The extra byte keeps the request above zero, which VirtualAlloc would refuse, so an empty
    // file gives a valid buffer and size 0.
    unsigned char* buffer = (unsigned char*)VirtualAlloc(NULL, (SIZE_T)length.QuadPart + 1,
                                                         MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (buffer == NULL) {
        DWORD code = GetLastError();
        CloseHandle(file);
        SetLastError(code);
        return NULL;
    }
    if (!read_exactly(file, buffer, (uint64_t)length.QuadPart)) {
        DWORD code = GetLastError();
        VirtualFree(buffer, 0, MEM_RELEASE);
        CloseHandle(file);
        SetLastError(code);
        return NULL;
    }
    CloseHandle(file);
    *size = (uint64_t)length.QuadPart;
    return buffer;
}
