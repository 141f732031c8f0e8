/* ******************************************************************
 * resources.h — a bounded reader of a PE image's resource directory.
 *
 * The on-disk layout read here (all integers little-endian). Data
 * directory 2 gives the directory's RVA R and size S; every offset inside
 * the tree below counts from R, and every table and name must lie within
 * [R, R + S) and within one section's present bytes (pe_view.h).
 *
 *   directory table   16 bytes, then its entries
 *                       +0   u32 Characteristics, +4 u32 TimeDateStamp,
 *                       +8   u16 MajorVersion, +10 u16 MinorVersion
 *                       +12  u16 NumberOfNamedEntries (come first)
 *                       +14  u16 NumberOfIdEntries
 *   directory entry   8 bytes
 *                       +0   u32 name: an id, or with the high bit set the
 *                            offset of a name string
 *                       +4   u32 with the high bit set: the offset of a
 *                            directory table one level down; without it:
 *                            the offset of a data entry
 *   name string       u16 length in UTF-16 units, then the units (no 0)
 *   data entry        16 bytes
 *                       +0   u32 RVA of the data (anywhere in the image)
 *                       +4   u32 size, +8 u32 code page, +12 u32 reserved
 *
 * The tree has three levels: type, name (or id), language; a language
 * entry leads to a data entry. Named entries come first, sorted by name,
 * then id entries, ascending; the first resource of a type in this order
 * is the one the shell shows (an executable's icon is its first icon
 * group).
 *
 * A damaged tree gives PeFormatError, never a read outside the image
 * and never unbounded work: a count must fit its table's bytes, the walk
 * has the three levels only (a subdirectory where data belongs, or data
 * where a subdirectory belongs, is refused), and a directory table that
 * is reached a second time (a loop, or two entries sharing one table) is
 * refused.
 ****************************************************************** */
#ifndef TOLBEK_PACKER_PE_RESOURCES_H
#define TOLBEK_PACKER_PE_RESOURCES_H

#include <stdint.h>

#include <string>
#include <vector>

#include "packer/pe/pe_view.h"

/* Resource types (the first level's ids). */
#define PE_RESOURCE_ICON 3
#define PE_RESOURCE_GROUP_ICON 14
#define PE_RESOURCE_VERSION 16
#define PE_RESOURCE_MANIFEST 24

/* One resource: where its data lies. */
struct PeResource {
    bool named = false;    /* by name (then `name`) or by id (then `id`) */
    uint32_t id = 0;
    std::u16string name;
    uint16_t language = 0;
    uint32_t data_rva = 0;
    uint32_t size = 0;
};

/* The resources of the numeric type `type`, in directory order (named
 * ones first), each in its first language. Empty when the image has no
 * resource directory or no such type. Throws PeFormatError for a
 * damaged tree on the way to them; the types not asked for are not
 * walked. */
std::vector<PeResource> pe_resources_of_type(const PeView& view, uint32_t type);

/* The bytes of `resource`, all within one section's present bytes.
 * Throws PeFormatError otherwise. */
std::string pe_resource_data(const PeView& view, const PeResource& resource);

#endif
