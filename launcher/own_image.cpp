/* ******************************************************************
 * own_image.cpp — finds the ".tolbek" section in the running image.
 ****************************************************************** */
#include <windows.h>
#include <string.h>

#include "launcher/image_settings.h"
#include "packer/image/section.h"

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
        return parse_image_settings(base + start, size, settings);
    }
    return false;
}
