/* ******************************************************************
 * exports.cpp — the names a PE image exports.
 ****************************************************************** */
#include "packer/pe/exports.h"

#define EXPORT_DIRECTORY_SIZE 40
#define EXPORT_NAME_COUNT 24
#define EXPORT_NAME_TABLE 32
/* Longer names are taken for damage: no linker writes them. */
#define EXPORT_NAME_LIMIT 4096

std::vector<std::string> exported_names(const PeView& image)
{
    std::vector<std::string> names;
    PeDirectory directory = image.directory(PE_DIRECTORY_EXPORT);
    if (directory.rva == 0) return names;
    image.file_offset(directory.rva, EXPORT_DIRECTORY_SIZE, "the export directory");
    uint32_t count = image.u32_at(directory.rva + EXPORT_NAME_COUNT, "the export directory");
    uint32_t table = image.u32_at(directory.rva + EXPORT_NAME_TABLE, "the export directory");
    if (count == 0) return names;
    /* The whole table must be there before it is walked: a huge count
     * from a damaged header then fails at once. */
    image.file_offset(table, (uint64_t)count * 4, "the export name table");
    for (uint32_t i = 0; i < count; i++) {
        uint32_t name = image.u32_at(table + i * 4, "the export name table");
        names.push_back(image.string_at(name, EXPORT_NAME_LIMIT, "an export name"));
    }
    return names;
}
