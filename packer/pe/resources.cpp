/* ******************************************************************
 * resources.cpp — a bounded reader of a PE image's resource directory.
 ****************************************************************** */
#include "packer/pe/resources.h"

#include <set>

#include "common/little_endian.h"

/* Offsets of the layout documented in resources.h. */
#define TABLE_SIZE 16
#define TABLE_NAMED_COUNT 12
#define TABLE_ID_COUNT 14
#define ENTRY_SIZE 8
#define ENTRY_OFFSET 4
#define HIGH_BIT 0x80000000u
#define DATA_ENTRY_SIZE 16
#define DATA_ENTRY_SIZE_FIELD 4

namespace {

/* One walk over the tree: its bounds and the tables already reached. */
struct Walk {
    const PeView& view;
    uint32_t rva;   /* of the tree's start */
    uint32_t size;  /* of the tree, as the data directory gives it */
    std::set<uint32_t> tables;
};

struct Entry {
    uint32_t name;    /* id, or HIGH_BIT | offset of the name */
    uint32_t target;  /* HIGH_BIT | offset of a table, or offset of a data entry */
};

/* The RVA of `count` bytes at `offset` in the tree; throws unless they
 * lie within the tree's declared size. */
uint32_t tree_rva(const Walk& walk, uint64_t offset, uint64_t count, const char* what)
{
    if (offset > walk.size || count > walk.size - offset) {
        throw PeFormatError(std::string("the resource directory is damaged: ") + what + " lies past its end");
    }
    return walk.rva + (uint32_t)offset;
}

/* The entries of the table at `offset`; each table is read once. */
std::vector<Entry> read_table(Walk& walk, uint32_t offset)
{
    if (!walk.tables.insert(offset).second) {
        throw PeFormatError("the resource directory is damaged: a table is reached twice (a loop)");
    }
    uint32_t at = tree_rva(walk, offset, TABLE_SIZE, "a table");
    uint64_t count = (uint64_t)walk.view.u16_at(at + TABLE_NAMED_COUNT, "the resource directory") +
                     walk.view.u16_at(at + TABLE_ID_COUNT, "the resource directory");
    /* The whole table is checked before any entry is read, so a count
     * larger than its bytes costs nothing. */
    uint32_t first = tree_rva(walk, (uint64_t)offset + TABLE_SIZE, count * ENTRY_SIZE, "a table's entries");
    if (count > 0) walk.view.file_offset(first, count * ENTRY_SIZE, "the resource directory");
    std::vector<Entry> entries;
    entries.reserve((size_t)count);
    for (uint64_t i = 0; i < count; i++) {
        uint32_t entry = first + (uint32_t)(i * ENTRY_SIZE);
        entries.push_back(Entry{walk.view.u32_at(entry, "the resource directory"),
                                walk.view.u32_at(entry + ENTRY_OFFSET, "the resource directory")});
    }
    return entries;
}

/* The table an entry leads to; refuses data where a table belongs. */
uint32_t table_below(const Entry& entry)
{
    if ((entry.target & HIGH_BIT) == 0) {
        throw PeFormatError("the resource directory is damaged: data stands where a table belongs");
    }
    return entry.target & ~HIGH_BIT;
}

/* The name string of a named entry. */
std::u16string entry_name(const Walk& walk, uint32_t name)
{
    uint32_t offset = name & ~HIGH_BIT;
    uint32_t at = tree_rva(walk, offset, 2, "a name");
    uint64_t length = walk.view.u16_at(at, "the resource directory");
    std::string bytes = walk.view.bytes_at(tree_rva(walk, (uint64_t)offset + 2, length * 2, "a name"), length * 2,
                                           "the resource directory");
    std::u16string text;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        text.push_back((char16_t)read_le16(reinterpret_cast<const unsigned char*>(bytes.data()) + i));
    }
    return text;
}

}  // namespace

std::vector<PeResource> pe_resources_of_type(const PeView& view, uint32_t type)
{
    PeDirectory directory = view.directory(PE_DIRECTORY_RESOURCE);
    if (directory.rva == 0 || directory.size == 0) return {};
    if ((uint64_t)directory.rva + directory.size > UINT32_MAX) {
        throw PeFormatError("the resource directory is damaged: it ends past the last address");
    }
    Walk walk{view, directory.rva, directory.size, {}};
    std::vector<PeResource> found;
    for (const Entry& type_entry : read_table(walk, 0)) {
        if ((type_entry.name & HIGH_BIT) != 0 || type_entry.name != type) continue;
        for (const Entry& name_entry : read_table(walk, table_below(type_entry))) {
            std::vector<Entry> languages = read_table(walk, table_below(name_entry));
            if (languages.empty()) continue;
            const Entry& language = languages.front();
            if ((language.target & HIGH_BIT) != 0) {
                throw PeFormatError("the resource directory is damaged: a table stands where data belongs");
            }
            uint32_t data = tree_rva(walk, language.target, DATA_ENTRY_SIZE, "a data entry");
            PeResource resource;
            resource.named = (name_entry.name & HIGH_BIT) != 0;
            if (resource.named) resource.name = entry_name(walk, name_entry.name);
            else resource.id = name_entry.name;
            /* Languages are ids; a name there counts as neutral. */
            resource.language = (language.name & HIGH_BIT) != 0 ? 0 : (uint16_t)language.name;
            resource.data_rva = view.u32_at(data, "the resource directory");
            resource.size = view.u32_at(data + DATA_ENTRY_SIZE_FIELD, "the resource directory");
            found.push_back(resource);
        }
        /* Ids are unique at the first level: the walk is done. */
        break;
    }
    return found;
}

std::string pe_resource_data(const PeView& view, const PeResource& resource)
{
    return view.bytes_at(resource.data_rva, resource.size, "a resource's data");
}
