/* ******************************************************************
 * imports.cpp — the DLLs a PE image imports.
 ****************************************************************** */
#include "packer/pe/imports.h"

#include <strings.h>

#define IMPORT_DESCRIPTOR_SIZE 20
#define IMPORT_NAME 12
#define DELAY_DESCRIPTOR_SIZE 32
#define DELAY_ATTRIBUTES 0
#define DELAY_NAME 4
#define DELAY_ATTRIBUTE_RVA 1u
/* A DLL name longer than a Windows path is damage. */
#define DLL_NAME_LIMIT 260

/* Adds `name` unless it is there already, in any case. */
static void add_once(std::vector<std::string>& names, const std::string& name)
{
    for (const std::string& known : names) {
        if (strcasecmp(known.c_str(), name.c_str()) == 0) return;
    }
    names.push_back(name);
}

/* The DLL name at `rva`, which must not be empty. */
static std::string dll_name(const PeView& image, uint32_t rva, const char* what)
{
    std::string name = image.string_at(rva, DLL_NAME_LIMIT, what);
    if (name.empty()) throw PeFormatError(std::string(what) + " is empty");
    return name;
}

/* Whether the `size` bytes at `rva` are all zero. */
static bool all_zero(const PeView& image, uint32_t rva, uint32_t size)
{
    for (uint32_t i = 0; i < size; i += 4) {
        if (image.u32_at(rva + i, "an import descriptor") != 0) return false;
    }
    return true;
}

static void add_normal_imports(const PeView& image, std::vector<std::string>& names)
{
    uint32_t rva = image.directory(PE_DIRECTORY_IMPORT).rva;
    if (rva == 0) return;
    for (;; rva += IMPORT_DESCRIPTOR_SIZE) {
        image.file_offset(rva, IMPORT_DESCRIPTOR_SIZE, "an import descriptor");
        if (all_zero(image, rva, IMPORT_DESCRIPTOR_SIZE)) return;
        uint32_t name = image.u32_at(rva + IMPORT_NAME, "an import descriptor");
        add_once(names, dll_name(image, name, "an imported DLL's name"));
    }
}

static void add_delay_imports(const PeView& image, std::vector<std::string>& names)
{
    uint32_t rva = image.directory(PE_DIRECTORY_DELAY_IMPORT).rva;
    if (rva == 0) return;
    for (;; rva += DELAY_DESCRIPTOR_SIZE) {
        image.file_offset(rva, DELAY_DESCRIPTOR_SIZE, "a delay-load import descriptor");
        uint32_t attributes = image.u32_at(rva + DELAY_ATTRIBUTES, "a delay-load import descriptor");
        uint64_t name = image.u32_at(rva + DELAY_NAME, "a delay-load import descriptor");
        if (name == 0) return;
        /* A 32-bit field holds a virtual address only below 4 GiB; linkers
         * that leave the attribute clear yet write an RVA exist too, so a
         * value below the image base is taken as an RVA. */
        if ((attributes & DELAY_ATTRIBUTE_RVA) == 0 && name >= image.image_base()) name -= image.image_base();
        add_once(names, dll_name(image, (uint32_t)name, "a delay-loaded DLL's name"));
    }
}

std::vector<std::string> imported_dll_names(const PeView& image)
{
    std::vector<std::string> names;
    add_normal_imports(image, names);
    add_delay_imports(image, names);
    return names;
}
