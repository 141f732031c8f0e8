/* ******************************************************************
 * pe_image.cpp — small PE images made from bytes.
 ****************************************************************** */
#include "pe_image.h"

#include <string.h>

// Builds a small PE image in memory, as raw bytes or as file content. The section comes first: its
// tables get fixed places from the counts in the shape, names are appended behind them, and each
// name's RVA is stored in its table. The headers are then filled in at fixed offsets and the
// section is appended, so the header fields can use its final size. The stores write little-endian
// and check no bounds, so the buffer must already reach past the last byte written.
void put_u16(Bytes& image, size_t offset, uint16_t value)
{
    image[offset] = (unsigned char)value;
    image[offset + 1] = (unsigned char)(value >> 8);
}

void put_u32(Bytes& image, size_t offset, uint32_t value)
{
    for (int i = 0; i < 4; i++) image[offset + i] = (unsigned char)(value >> (8 * i));
}

static void put_u64(Bytes& image, size_t offset, uint64_t value)
{
    for (int i = 0; i < 8; i++) image[offset + i] = (unsigned char)(value >> (8 * i));
}

namespace {

/* The section's content, with names appended at its end. */
struct SectionContent {
    Bytes bytes;
    /* Appends `text` and its NUL; returns its RVA. */
    uint32_t add_name(const std::string& text)
    {
        // Taken before the insert, while the size is still the offset where the text will start.
        uint32_t rva = TEST_PE_SECTION_RVA + (uint32_t)bytes.size();
        bytes.insert(bytes.end(), text.begin(), text.end());
        bytes.push_back(0);
        return rva;
    }
};

}  // namespace

Bytes make_pe_image(const PeImageShape& shape)
{
    /* Section layout: export directory (40) and name table, import
     * descriptors (20 each and an empty one), delay descriptors (32 each
     * and an empty one), then the names. */
    uint32_t exports_at = 0;
    uint32_t name_table_at = 40;
    // With the default shape, one export and two imports: names table at 40, imports at 40 + 4 =
    // 44, delay descriptors at 44 + 3 * 20 = 104, names at 104 + 32 = 136. The extra descriptor in
    // each table stays zero and ends it.
    uint32_t imports_at = name_table_at + 4 * (uint32_t)shape.exports.size();
    uint32_t delay_at = imports_at + 20 * (uint32_t)(shape.imports.size() + 1);
    uint32_t names_at = delay_at + 32 * (uint32_t)(shape.delay_imports.size() + 1);
    // All tables exist as zeros before the first name is added, so appending names moves none of
    // them.
    SectionContent section{Bytes(names_at, 0)};
    put_u32(section.bytes, exports_at + 12, section.add_name("test.dll"));
    put_u32(section.bytes, exports_at + 20, (uint32_t)shape.exports.size());
    put_u32(section.bytes, exports_at + 24, (uint32_t)shape.exports.size());
    put_u32(section.bytes, exports_at + 32, TEST_PE_SECTION_RVA + name_table_at);
    for (size_t i = 0; i < shape.exports.size(); i++) {
        put_u32(section.bytes, name_table_at + 4 * i, section.add_name(shape.exports[i]));
    }
    for (size_t i = 0; i < shape.imports.size(); i++) {
        uint32_t name = section.add_name(shape.imports[i]);
        put_u32(section.bytes, imports_at + 20 * i + 12, name);
        put_u32(section.bytes, imports_at + 20 * i + 16, name); /* a FirstThunk, never zero */
    }
    for (size_t i = 0; i < shape.delay_imports.size(); i++) {
        uint64_t name = section.add_name(shape.delay_imports[i]);
        // With attribute bit 0 clear, the descriptor holds virtual addresses instead of RVAs, so
        // the base is added.
        if (!shape.delay_rvas) name += shape.image_base;
        put_u32(section.bytes, delay_at + 32 * i, shape.delay_rvas ? 1 : 0);
        put_u32(section.bytes, delay_at + 32 * i + 4, (uint32_t)name);
    }

    Bytes image(TEST_PE_SECTION_FILE, 0);
    image[0] = 'M';
    image[1] = 'Z';
    put_u32(image, 0x3C, TEST_PE_HEADER);
    image[TEST_PE_HEADER] = 'P';
    image[TEST_PE_HEADER + 1] = 'E';
    put_u16(image, TEST_PE_MACHINE, shape.machine);
    put_u16(image, TEST_PE_SECTION_COUNT, 1);
    // Must agree with TEST_PE_SECTION_TABLE, since readers find the section table by this size:
    // 112 bytes and 16 directories of 8 make 240.
    put_u16(image, TEST_PE_HEADER + 20, 240);
    put_u16(image, TEST_PE_CHARACTERISTICS, shape.characteristics);
    put_u16(image, TEST_PE_OPTIONAL, shape.magic);
    put_u64(image, TEST_PE_OPTIONAL + 24, shape.image_base);
    put_u16(image, TEST_PE_OPTIONAL + 68, shape.subsystem);
    put_u32(image, TEST_PE_OPTIONAL + 108, 16);
    put_u32(image, TEST_PE_DIRECTORIES + 0 * 8, TEST_PE_SECTION_RVA + exports_at);
    put_u32(image, TEST_PE_DIRECTORIES + 0 * 8 + 4, 40);
    put_u32(image, TEST_PE_DIRECTORIES + 1 * 8, TEST_PE_SECTION_RVA + imports_at);
    put_u32(image, TEST_PE_DIRECTORIES + 1 * 8 + 4, delay_at - imports_at);
    // Without delay imports the directory entry stays zero, which marks the table as absent.
    if (!shape.delay_imports.empty()) {
        put_u32(image, TEST_PE_DIRECTORIES + 13 * 8, TEST_PE_SECTION_RVA + delay_at);
        put_u32(image, TEST_PE_DIRECTORIES + 13 * 8 + 4, names_at - delay_at);
    }
    size_t header = TEST_PE_SECTION_TABLE;
    memcpy(&image[header], ".rdata", 6);
    put_u32(image, header + 8, (uint32_t)section.bytes.size());
    put_u32(image, header + 12, TEST_PE_SECTION_RVA);
    put_u32(image, header + 16, (uint32_t)section.bytes.size());
    put_u32(image, header + 20, TEST_PE_SECTION_FILE);
    image.insert(image.end(), section.bytes.begin(), section.bytes.end());
    return image;
}

std::string pe_file(const PeImageShape& shape, size_t size)
{
    Bytes image = make_pe_image(shape);
    std::string content(image.begin(), image.end());
    // Only ever lengthens. The zeros lie behind the section's data, so the headers stay valid.
    if (content.size() < size) content.resize(size, '\0');
    return content;
}
