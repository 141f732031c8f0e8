/* ******************************************************************
 * own_file.cpp — holds the launcher's own file and reads the ".tolbek"
 * section of the running image, and a payload outside the image.
 ****************************************************************** */
#include "launcher/own_file.h"

#include <string.h>

#include "common/section.h"
#include "folder/ntdll.h"
#include "paths/own_path.h"

/*-*******************************************************
 *  The own file
 *********************************************************/

static HANDLE OwnFile = INVALID_HANDLE_VALUE;

/* A read-only view of the first `bytes` bytes of `file` (0: all of it),
 * which keeps its mapping; release it with UnmapViewOfFile. NULL when the
 * file cannot be mapped. */
static const unsigned char* map_file_view(HANDLE file, SIZE_T bytes)
{
    HANDLE mapping = CreateFileMappingW(file, NULL, PAGE_READONLY, 0, 0, NULL);
    if (mapping == NULL) return NULL;
    const unsigned char* view = static_cast<const unsigned char*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, bytes));
    CloseHandle(mapping);
    return view;
}

/* Whether `file` is the file the process's main image was mapped from:
 * a one-page read-only view of it is compared with the image's view.
 * NtAreMappedFilesTheSame gives STATUS_SUCCESS when the image view that
 * holds the first address and the view that holds the second are backed
 * by the same file (the same stream of the same file-system object,
 * whatever names lead to it), STATUS_NOT_SAME_DEVICE otherwise. Exported
 * by ntdll only: kernel32 has no call that compares a file with an image.
 * A comparison of names (GetMappedFileNameW against the handle's final
 * path) could not stand in for it: names change under renames, and a
 * rename is exactly what is guarded against. */
static bool is_running_image(HANDLE file)
{
    NtAreMappedFilesTheSameFunction same_file = ntdll_functions()->NtAreMappedFilesTheSame;
    if (same_file == NULL) return false;
    /* An empty file cannot be mapped; it is not an image either. */
    const unsigned char* view = map_file_view(file, 1);
    if (view == NULL) return false;
    NTSTATUS status = same_file(GetModuleHandleW(NULL), (void*)view);
    UnmapViewOfFile(view);
    return status == STATUS_SUCCESS;
}

bool pin_own_file(void)
{
    if (OwnFile != INVALID_HANDLE_VALUE) return true;
    const wchar_t* path = own_executable_path(false);
    if (path == NULL || path[0] == L'\0') return false;
    /* FILE_SHARE_READ alone: from here on the system refuses every open
     * for writing or deletion, so the file can be neither changed, nor
     * renamed, nor replaced. Another launcher process of the same file (the
     * child above all) opens it the same way; the system's start of a new
     * process from it asks to read and execute and shares reading too. */
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) return false;
    /* Checked after the open: what the handle holds can no longer change,
     * so the check stays true for as long as it is held. */
    if (!is_running_image(file)) {
        CloseHandle(file);
        return false;
    }
    OwnFile = file;
    return true;
}

/*-*******************************************************
 *  A payload outside the image
 *********************************************************/

/* Points `settings->blob` at the `settings->blob_length` bytes that lie
 * `section_file_offset + settings->blob_file_offset` bytes into the held
 * file, through a view of it up to the blob's end; false as
 * read_own_image_settings says (a short file: one cut after packing). */
static bool map_outside_blob(uint64_t section_file_offset, ImageSettings* settings)
{
    if (!pin_own_file()) return false;
    LARGE_INTEGER size;
    if (!GetFileSizeEx(OwnFile, &size)) return false;
    uint64_t file_size = (uint64_t)size.QuadPart;
    uint64_t start = section_file_offset + settings->blob_file_offset;
    if (start < section_file_offset || start > file_size || settings->blob_length > file_size - start) return false;
    uint64_t end = start + settings->blob_length;
    const unsigned char* view = map_file_view(OwnFile, (SIZE_T)end);
    if (view == NULL) return false;
    settings->blob = view + start;
    return true;
}

/*-*******************************************************
 *  The section
 *********************************************************/

/* The loader maps at least the first page of the headers; the NT headers
 * of every image it accepts lie within it. */
#define HEADER_PAGE 4096

bool read_own_image_settings(ImageSettings* settings)
{
    const unsigned char* base = reinterpret_cast<const unsigned char*>(GetModuleHandleW(NULL));
    if (base == NULL) return false;
    const IMAGE_DOS_HEADER* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE || dos->e_lfanew < 0 ||
        (uint64_t)dos->e_lfanew + sizeof(IMAGE_NT_HEADERS64) > HEADER_PAGE) {
        return false;
    }
    const IMAGE_NT_HEADERS64* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
    if (nt->Signature != IMAGE_NT_SIGNATURE || nt->OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR64_MAGIC) return false;
    uint64_t table = (uint64_t)dos->e_lfanew + offsetof(IMAGE_NT_HEADERS64, OptionalHeader) +
                     nt->FileHeader.SizeOfOptionalHeader;
    uint64_t count = nt->FileHeader.NumberOfSections;
    if (table + count * sizeof(IMAGE_SECTION_HEADER) > nt->OptionalHeader.SizeOfHeaders) return false;
    const IMAGE_SECTION_HEADER* sections = reinterpret_cast<const IMAGE_SECTION_HEADER*>(base + table);
    for (uint64_t i = 0; i < count; i++) {
        const IMAGE_SECTION_HEADER* section = &sections[i];
        if (strncmp(reinterpret_cast<const char*>(section->Name), PACK_SECTION_NAME, IMAGE_SIZEOF_SHORT_NAME) != 0) {
            continue;
        }
        uint64_t start = section->VirtualAddress;
        uint64_t size = section->Misc.VirtualSize;
        if (start > nt->OptionalHeader.SizeOfImage || size > nt->OptionalHeader.SizeOfImage - start) return false;
        ImageSettings parsed;
        if (!parse_image_settings(base + start, size, &parsed)) return false;
        if (parsed.blob_outside && !map_outside_blob(section->PointerToRawData, &parsed)) return false;
        *settings = parsed;
        return true;
    }
    return false;
}
