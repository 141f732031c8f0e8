/* ******************************************************************
 * program_image.cpp — small program images with resources.
 ****************************************************************** */
#include "program_image.h"

#include <string.h>

#include "packer/image/bytes.h"
#include "packer/image/pe_layout.h"
#include "stand_in_kit.h"

std::string program_image(const std::string& tree, uint16_t subsystem)
{
    std::string image = stand_in_image();
    size_t raw = align_up(tree.size(), 0x1000);
    put_le(image, IMAGE_FILE_HEADER + PE_FILE_SECTION_COUNT, 2, 2);
    put_le(image, IMAGE_OPTIONAL + PE_OPT_SUBSYSTEM, subsystem, 2);
    put_le(image, IMAGE_OPTIONAL + PE_OPT_IMAGE_SIZE, PROGRAM_RSRC + raw, 4);
    put_le(image, PROGRAM_RESOURCE_DIRECTORY, PROGRAM_RSRC, 4);
    put_le(image, PROGRAM_RESOURCE_DIRECTORY + 4, tree.size(), 4);
    size_t header = IMAGE_TABLE + PE_SECTION_HEADER_SIZE;
    memcpy(&image[header], ".rsrc", 5);
    put_le(image, header + PE_SECTION_VIRTUAL_SIZE, tree.size(), 4);
    put_le(image, header + PE_SECTION_RVA, PROGRAM_RSRC, 4);
    put_le(image, header + PE_SECTION_RAW_SIZE, raw, 4);
    put_le(image, header + PE_SECTION_RAW_POINTER, PROGRAM_RSRC, 4);
    put_le(image, header + PE_SECTION_CHARACTERISTICS, PE_SECTION_READ_ONLY_DATA, 4);
    // Zeros fill the gap up to the section's start. RVA and file offset are then equal, so tests
    // can index the file with an RVA.
    image.resize(PROGRAM_RSRC);
    image += tree;
    image.resize(PROGRAM_RSRC + raw);
    return image;
}

std::string program_image(const std::vector<Resource>& resources, uint16_t subsystem)
{
    return program_image(resource_section(resources, PROGRAM_RSRC), subsystem);
}

/* One block of a version resource (version_resource.h). */
static std::string block(const std::u16string& key, const std::string& value, size_t value_length, int type,
                         const std::vector<std::string>& children)
{
    std::string out;
    append_le(out, 0, 2);
    append_le(out, value_length, 2);
    append_le(out, (uint64_t)type, 2);
    append_utf16(out, key + u'\0');
    pad_to(out, 4);
    out += value;
    for (const std::string& child : children) {
        pad_to(out, 4);
        out += child;
    }
    // Written last, when the size with children and inner padding is known. Padding after the
    // block is left to the parent and is not counted.
    put_le(out, 0, out.size(), 2);
    return out;
}

std::string version_resource(const std::vector<std::pair<std::u16string, std::u16string>>& strings,
                             const unsigned fixed[4])
{
    std::vector<std::string> children;
    for (const auto& [name, text] : strings) {
        std::string value;
        append_utf16(value, text + u'\0');
        // The value length of a text counts 16-bit units with the ending zero: "Acme" gives 5.
        children.push_back(block(name, value, text.size() + 1, 1, {}));
    }
    std::string table = block(u"040904b0", "", 0, 1, children);
    std::string file_info = block(u"StringFileInfo", "", 0, 1, {table});
    std::string info;
    // Two 16-bit parts share a word: 7, 6, 5, 4 become 0x00070006 and 0x00050004.
    uint32_t high = fixed[0] << 16 | fixed[1], low = fixed[2] << 16 | fixed[3];
    for (uint32_t field : {0xFEEF04BDu, 0x10000u, high, low, high, low, 0x3Fu, 0u, 0x40004u, 1u, 0u, 0u, 0u}) {
        append_le(info, field, 4);
    }
    return block(u"VS_VERSION_INFO", info, info.size(), 0, {file_info});
}

std::string icon_group(const std::vector<uint16_t>& ids, uint32_t size)
{
    std::string group;
    append_le(group, 0, 2);
    append_le(group, 1, 2);
    append_le(group, ids.size(), 2);
    for (uint16_t id : ids) {
        // Width and height are 16; the explicit length keeps the two zero bytes.
        group += std::string("\x10\x10\0\0", 4);
        append_le(group, 1, 2);   /* planes */
        append_le(group, 32, 2);  /* bits per pixel */
        append_le(group, size, 4);
        append_le(group, id, 2);
    }
    return group;
}
