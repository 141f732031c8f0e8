/* ******************************************************************
 * launcher_payload.cpp — finds the payload inside a launcher executable.
 ****************************************************************** */
#include "packer/pe/launcher_payload.h"

#include <string.h>

#include "common/image_settings.h"
#include "common/little_endian.h"
#include "common/section.h"
#include "packer/support/error.h"

/*-*******************************************************
 *  Format facts
 *********************************************************/

#define DOS_PE_POINTER_OFFSET 0x3C   /* e_lfanew */
#define PE_SIGNATURE_SIZE 4          /* "PE\0\0" */
#define FILE_HEADER_SIZE 20
#define FILE_HEADER_SECTION_COUNT 2  /* offsets within the file header */
#define FILE_HEADER_OPTIONAL_SIZE 16
#define SECTION_HEADER_SIZE 40
#define SECTION_VIRTUAL_SIZE 8       /* offsets within a section header */
#define SECTION_RAW_SIZE 16
#define SECTION_RAW_POINTER 20

/*-*******************************************************
 *  Bounded reads
 *********************************************************/

/* Throws unless [offset, offset + count) lies within the file. */
static void require(uint64_t size, uint64_t offset, uint64_t count, const char* what)
{
    if (offset > size || count > size - offset) throw PackError(std::string("not a launcher: ") + what);
}

/* The little-endian integer of `bytes` bytes at `offset`; throws with
 * `what` when it is not wholly inside the file. */
static uint64_t read_le(const unsigned char* data, uint64_t size, uint64_t offset, int bytes, const char* what)
{
    require(size, offset, (uint64_t)bytes, what);
    return read_le(data + offset, bytes);
}

/*-*******************************************************
 *  Search
 *********************************************************/

bool looks_like_executable(const unsigned char* data, uint64_t size)
{
    return size >= 2 && data[0] == 'M' && data[1] == 'Z';
}

/* Offset of the section table; checks the PE signature on the way. */
static uint64_t section_table(const unsigned char* data, uint64_t size, uint64_t* count)
{
    uint64_t pe = read_le(data, size, DOS_PE_POINTER_OFFSET, 4, "the file is cut short");
    require(size, pe, PE_SIGNATURE_SIZE + FILE_HEADER_SIZE, "the PE header is cut short");
    if (memcmp(data + pe, "PE\0\0", PE_SIGNATURE_SIZE) != 0) throw PackError("not a launcher: no PE signature");
    uint64_t header = pe + PE_SIGNATURE_SIZE;
    *count = read_le(data, size, header + FILE_HEADER_SECTION_COUNT, 2, "the PE header is cut short");
    uint64_t optional = read_le(data, size, header + FILE_HEADER_OPTIONAL_SIZE, 2, "the PE header is cut short");
    uint64_t table = header + FILE_HEADER_SIZE + optional;
    require(size, table, *count * SECTION_HEADER_SIZE, "the section table is cut short");
    return table;
}

/* The blob of the payload section whose header is at `header`; the
 * section's content is read by the launcher's own parser. */
static BlobPlace section_blob(const unsigned char* data, uint64_t size, uint64_t header)
{
    uint64_t virtual_size = read_le(data, size, header + SECTION_VIRTUAL_SIZE, 4, "bad section header");
    uint64_t raw_size = read_le(data, size, header + SECTION_RAW_SIZE, 4, "bad section header");
    uint64_t start = read_le(data, size, header + SECTION_RAW_POINTER, 4, "bad section header");
    /* Bytes of the section actually present in the file. */
    uint64_t present = virtual_size < raw_size ? virtual_size : raw_size;
    require(size, start, present, "the payload section lies outside the file");
    if (present < PACK_SECTION_MARKER_SIZE || memcmp(data + start, PACK_SECTION_MARKER, PACK_SECTION_MARKER_SIZE) != 0) {
        throw PackError("the payload section has no payload marker");
    }
    ImageSettings settings;
    if (!parse_image_settings(data + start, present, &settings)) {
        throw PackError("the payload section is damaged: its settings or the payload length do not fit");
    }
    if (!settings.blob_outside) return BlobPlace{(uint64_t)(settings.blob - data), settings.blob_length};
    /* Outside the image: after the section's head in the file. */
    uint64_t offset = start + settings.blob_file_offset;
    if (offset > size || settings.blob_length > size - offset) {
        throw PackError("the payload outside the image lies past the file's end: the file is cut short");
    }
    return BlobPlace{offset, settings.blob_length};
}

BlobPlace find_blob_in_executable(const unsigned char* data, uint64_t size)
{
    uint64_t count;
    uint64_t table = section_table(data, size, &count);
    for (uint64_t i = 0; i < count; i++) {
        uint64_t header = table + i * SECTION_HEADER_SIZE;
        /* Names are 8 bytes, NUL-padded. */
        char name[9] = {0};
        memcpy(name, data + header, 8);
        if (strcmp(name, PACK_SECTION_NAME) == 0) return section_blob(data, size, header);
    }
    throw PackError("not a launcher: no " PACK_SECTION_NAME " section");
}
