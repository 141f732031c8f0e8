/* ******************************************************************
 * prebuilt.cpp — the prebuilt launcher image of the kit.
 ****************************************************************** */
#include "packer/image/prebuilt.h"

#include <string.h>


#include "packer/image/bytes.h"
#include "packer/image/pe_layout.h"
#include "common/section.h"
#include "packer/support/error.h"
#include "packer/support/files.h"

/* Far more than the launcher needs; bounds what is read into memory. */
#define PREBUILT_MAX_SIZE (64u << 20)

namespace {

// Reads numbers from the image with a bounds check and turns each failure into a PackError that
// names the file. It holds references only, so the strings it is made from must outlive it.
struct Checker {
    const std::string& bytes;
    const std::string& shown;

    [[noreturn]] void refuse(const std::string& why) const
    {
        throw PackError("the kit's launcher image " + quoted(shown) + " is damaged or foreign: " + why);
    }
    /* The number at `offset`, which must lie inside. */
    uint64_t number(uint64_t offset, int count, const char* what) const
    {
        // Subtracts rather than adding offset and count, which could wrap. In a file of 0x100
        // bytes, a 4-byte number at 0xFE has only 2 bytes left and is refused.
        if (offset > bytes.size() || (uint64_t)count > bytes.size() - offset) refuse(what);
        return get_le(bytes, offset, count);
    }
    void expect(bool condition, const char* why) const
    {
        if (!condition) refuse(why);
    }
};

}  // namespace

/* Checks the sections: aligned, inside the file, none of the packer's,
 * the last one's data ending the file and its memory ending the image. */
static void check_sections(const Checker& check, const PrebuiltImage& image, uint64_t headers_size)
{
    // Both ends start behind the headers, so the first section cannot overlap them in the file or
    // in memory.
    uint64_t file_end = headers_size;
    uint64_t memory_end = headers_size;
    for (uint32_t i = 0; i < image.section_count; i++) {
        uint64_t header = image.section_table + (uint64_t)i * PE_SECTION_HEADER_SIZE;
        // Nine bytes, so that a name filling all 8 is still terminated for strcmp.
        char name[9] = {0};
        // Copies without a bounds check of its own; the caller must have checked that the whole
        // section table lies inside the bytes.
        memcpy(name, check.bytes.data() + header, 8);
        check.expect(strcmp(name, PACK_SECTION_NAME) != 0, "it already holds a payload section");
        check.expect(strcmp(name, ".rsrc") != 0, "it already holds resources");
        uint64_t virtual_size = check.number(header + PE_SECTION_VIRTUAL_SIZE, 4, "bad section header");
        uint64_t rva = check.number(header + PE_SECTION_RVA, 4, "bad section header");
        uint64_t raw_size = check.number(header + PE_SECTION_RAW_SIZE, 4, "bad section header");
        uint64_t raw_pointer = check.number(header + PE_SECTION_RAW_POINTER, 4, "bad section header");
        check.expect(rva % PE_LAUNCHER_ALIGNMENT == 0 && rva >= memory_end, "sections out of order or unaligned");
        // The larger size counts: at RVA 0x3000, a virtual size of 0x1800 with 0x1000 raw bytes
        // ends at 0x4800, rounded up to 0x5000.
        memory_end = align_up(rva + (virtual_size > raw_size ? virtual_size : raw_size), PE_LAUNCHER_ALIGNMENT);
        // A section without raw data takes up memory only, so its file pointer is not looked at
        // and file_end stays.
        if (raw_size == 0) continue;
        check.expect(raw_pointer % PE_LAUNCHER_ALIGNMENT == 0 && raw_size % PE_LAUNCHER_ALIGNMENT == 0 &&
                         raw_pointer >= file_end,
                     "section data out of order or unaligned");
        // Both values come from 4-byte fields, so their 64-bit sum cannot wrap.
        check.expect(raw_pointer + raw_size <= check.bytes.size(), "a section lies outside the file");
        file_end = raw_pointer + raw_size;
    }
    // image_layout puts the resources at the file's size, so the last section's data must end
    // exactly there.
    check.expect(file_end == check.bytes.size(), "data follows its last section");
    // The resources' RVA is SizeOfImage itself. Since memory_end is rounded up, this also proves
    // that address aligned once there is a section.
    check.expect(memory_end == image.image_size, "SizeOfImage does not end with the last section");
}

// Fills the result while checking it, each step reading at offsets that earlier steps have
// established, so the order matters. launcher_headers later patches at the offsets kept here
// without checking them again.
PrebuiltImage check_prebuilt_image(std::string bytes, const std::string& shown)
{
    PrebuiltImage image;
    image.bytes = std::move(bytes);
    // Made after the move, because it refers to image.bytes and not to the parameter.
    Checker check{image.bytes, shown};
    check.expect(image.bytes.size() >= 2 && image.bytes.compare(0, 2, "MZ") == 0, "no MZ header");
    uint64_t pe = check.number(PE_DOS_POINTER, 4, "the file is cut short");
    // The bytes "PE\0\0" read as a little-endian number.
    check.expect(check.number(pe, 4, "the PE header is cut short") == 0x4550, "no PE signature");
    image.file_header = (uint32_t)(pe + PE_SIGNATURE_SIZE);
    check.expect(check.number(image.file_header + PE_FILE_MACHINE, 2, "the PE header is cut short") == PE_MACHINE_AMD64,
                 "not an x86-64 image");
    image.section_count = (uint32_t)check.number(image.file_header + PE_FILE_SECTION_COUNT, 2, "cut short");
    check.expect(check.number(image.file_header + PE_FILE_SYMBOL_TABLE, 4, "cut short") == 0, "it holds symbols");
    uint64_t optional_size = check.number(image.file_header + PE_FILE_OPTIONAL_SIZE, 2, "cut short");
    image.optional = image.file_header + PE_FILE_HEADER_SIZE;
    // Directories 0 to 4 must exist, so that the resource and certificate entries can be read: 112
    // + 5 * 8 = 152 bytes.
    check.expect(optional_size >= PE_OPT_DIRECTORIES + PE_DIRECTORIES_NEEDED * PE_DIRECTORY_SIZE,
                 "the optional header is too short");
    check.expect(check.number(image.optional + PE_OPT_MAGIC, 2, "the optional header is cut short") ==
                     PE_MAGIC_PE32_PLUS,
                 "not a 64-bit image");
    uint64_t subsystem = check.number(image.optional + PE_OPT_SUBSYSTEM, 2, "cut short");
    check.expect(subsystem == PE_SUBSYSTEM_GUI || subsystem == PE_SUBSYSTEM_CONSOLE, "not a Windows program");
    image.subsystem = (uint16_t)subsystem;
    check.expect(check.number(image.optional + PE_OPT_FILE_ALIGNMENT, 4, "cut short") == PE_LAUNCHER_ALIGNMENT &&
                     check.number(image.optional + PE_OPT_SECTION_ALIGNMENT, 4, "cut short") == PE_LAUNCHER_ALIGNMENT,
                 "sections not aligned to 0x1000");
    uint64_t directories = check.number(image.optional + PE_OPT_DIRECTORY_COUNT, 4, "cut short");
    // The declared count must also fit the optional header: 16 directories need 112 + 16 * 8 = 240
    // bytes.
    check.expect(directories >= PE_DIRECTORIES_NEEDED &&
                     PE_OPT_DIRECTORIES + directories * PE_DIRECTORY_SIZE <= optional_size,
                 "too few data directories");
    for (int directory : {PE_DIRECTORY_RESOURCE, PE_DIRECTORY_CERTIFICATE}) {
        uint64_t at = image.optional + PE_OPT_DIRECTORIES + directory * PE_DIRECTORY_SIZE;
        // Reads the entry's address and size as one 8-byte number, so either of them being set is
        // enough to refuse.
        check.expect(check.number(at, 8, "cut short") == 0,
                     directory == PE_DIRECTORY_RESOURCE ? "it already holds resources" : "it is signed");
    }
    image.image_size = (uint32_t)check.number(image.optional + PE_OPT_IMAGE_SIZE, 4, "cut short");
    uint64_t headers_size = check.number(image.optional + PE_OPT_HEADERS_SIZE, 4, "cut short");
    // The table starts where the optional header's declared size ends, which need not be a fixed
    // distance.
    image.section_table = (uint32_t)(image.optional + optional_size);
    uint64_t table_end = image.section_table + (uint64_t)image.section_count * PE_SECTION_HEADER_SIZE;
    // These two bounds keep the loop below and the name copies in check_sections inside the bytes.
    check.expect(headers_size <= image.bytes.size() && table_end <= headers_size, "the section table is cut short");
    // Two headers take 80 bytes: with five sections and a table at 0x188, the table ends at 0x250
    // and the headers must reach at least 0x2A0.
    check.expect(table_end + 2 * PE_SECTION_HEADER_SIZE <= headers_size, "no room for two more section headers");
    /* The new headers must land on zeros, not on anything the headers hold. */
    for (uint64_t i = table_end; i < table_end + 2 * PE_SECTION_HEADER_SIZE; i++) {
        check.expect(image.bytes[i] == 0, "no room for two more section headers");
    }
    // Comes last, as it needs the section table, the count and image_size already set and the
    // table's bounds checked.
    check_sections(check, image, headers_size);
    return image;
}

PrebuiltImage load_prebuilt_image(const std::string& path)
{
    std::string bytes = read_whole_file(path);
    if (bytes.size() > PREBUILT_MAX_SIZE) {
        throw PackError("the kit's launcher image " + quoted(path) + " is damaged or foreign: larger than 64 MB");
    }
    // Moved rather than copied, as the image may be up to 64 MiB.
    return check_prebuilt_image(std::move(bytes), path);
}
