/* ******************************************************************
 * own_image.cpp — finds the ".tolbek" section in the running image, and
 * a payload outside the image in the executable's own file.
 ****************************************************************** */
#include <windows.h>
#include <string.h>

#include "launcher/image_settings.h"
#include "common/section.h"
#include "launcher/own_file.h"

/*-*******************************************************
 *  A payload outside the image
 *********************************************************/

/* Points `settings->blob` at the `settings->blob_length` bytes that lie
 * `section_file_offset + settings->blob_file_offset` bytes into the
 * executable's own file, through a read-only view of the file up to the
 * blob's end. The view is made from the handle held since the start
 * (launcher/own_file.h), which was checked to be the running image and
 * which nobody can write, rename or replace while it is held, so the view
 * stays what was checked for the process's life. False when the file is
 * not held or cannot be mapped, or is shorter than the range: a file cut
 * short after packing. */
static bool map_outside_blob(uint64_t section_file_offset, ImageSettings* settings)
{
    if (!pin_own_file()) return false;
    HANDLE file = own_file_handle();
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file, &size)) return false;
    uint64_t file_size = (uint64_t)size.QuadPart;
    uint64_t start = section_file_offset + settings->blob_file_offset;
    if (start < section_file_offset || start > file_size || settings->blob_length > file_size - start) return false;
    uint64_t end = start + settings->blob_length;
    const unsigned char* view = map_file_view(file, (SIZE_T)end);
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
