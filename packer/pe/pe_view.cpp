/* ******************************************************************
 * pe_view.cpp — a bounded, read-only view of a PE image held in memory.
 ****************************************************************** */
#include "packer/pe/pe_view.h"

#include <stdio.h>
#include <string.h>

#include "common/little_endian.h"

/* Offsets of the layout documented in pe_view.h. */
#define DOS_PE_POINTER_OFFSET 0x3C
#define PE_SIGNATURE_SIZE 4
#define FILE_HEADER_SIZE 20
#define FILE_MACHINE 0
#define FILE_SECTION_COUNT 2
#define FILE_OPTIONAL_SIZE 16
#define FILE_CHARACTERISTICS 18
#define OPTIONAL_MAGIC 0
#define OPTIONAL_IMAGE_BASE 24
#define OPTIONAL_SUBSYSTEM 68
#define OPTIONAL_DIRECTORY_COUNT 108
#define OPTIONAL_DIRECTORIES 112
#define DIRECTORY_ENTRY_SIZE 8
#define SECTION_HEADER_SIZE 40
#define SECTION_VIRTUAL_SIZE 8
#define SECTION_VIRTUAL_ADDRESS 12
#define SECTION_RAW_SIZE 16
#define SECTION_RAW_POINTER 20
/* The format allows 16 directories; more are not read. */
#define DIRECTORY_COUNT_MAX 16

uint64_t PeView::read_file_le(uint64_t offset, int bytes, const char* what) const
{
    if (offset > size_ || (uint64_t)bytes > size_ - offset) throw PeFormatError(std::string(what) + " is cut short");
    return read_le(data_ + offset, bytes);
}

PeView::PeView(const unsigned char* data, uint64_t size) : data_(data), size_(size)
{
    if (size < 2 || data[0] != 'M' || data[1] != 'Z') throw PeFormatError("it does not start with \"MZ\"");
    uint64_t pe = read_file_le(DOS_PE_POINTER_OFFSET, 4, "the DOS header");
    if (pe > size || size - pe < PE_SIGNATURE_SIZE || memcmp(data + pe, "PE\0\0", PE_SIGNATURE_SIZE) != 0) {
        throw PeFormatError("it has no PE signature");
    }
    uint64_t header = pe + PE_SIGNATURE_SIZE;
    machine_ = (uint16_t)read_file_le(header + FILE_MACHINE, 2, "the file header");
    uint64_t section_count = read_file_le(header + FILE_SECTION_COUNT, 2, "the file header");
    uint64_t optional_size = read_file_le(header + FILE_OPTIONAL_SIZE, 2, "the file header");
    characteristics_ = (uint16_t)read_file_le(header + FILE_CHARACTERISTICS, 2, "the file header");
    uint64_t optional = header + FILE_HEADER_SIZE;
    if (optional_size < 2) throw PeFormatError("it has no optional header");
    optional_magic_ = (uint16_t)read_file_le(optional + OPTIONAL_MAGIC, 2, "the optional header");
    if (is_pe32_plus()) {
        if (optional_size < OPTIONAL_DIRECTORIES) throw PeFormatError("the optional header is too small");
        image_base_ = read_file_le(optional + OPTIONAL_IMAGE_BASE, 8, "the optional header");
        subsystem_ = (uint16_t)read_file_le(optional + OPTIONAL_SUBSYSTEM, 2, "the optional header");
        uint64_t count = read_file_le(optional + OPTIONAL_DIRECTORY_COUNT, 4, "the optional header");
        /* Only directories inside the declared optional header count. */
        uint64_t room = (optional_size - OPTIONAL_DIRECTORIES) / DIRECTORY_ENTRY_SIZE;
        if (count > room) count = room;
        if (count > DIRECTORY_COUNT_MAX) count = DIRECTORY_COUNT_MAX;
        for (uint64_t i = 0; i < count; i++) {
            uint64_t entry = optional + OPTIONAL_DIRECTORIES + i * DIRECTORY_ENTRY_SIZE;
            directories_.push_back(PeDirectory{(uint32_t)read_file_le(entry, 4, "the data directories"),
                                               (uint32_t)read_file_le(entry + 4, 4, "the data directories")});
        }
    }
    uint64_t table = optional + optional_size;
    for (uint64_t i = 0; i < section_count; i++) {
        uint64_t entry = table + i * SECTION_HEADER_SIZE;
        read_file_le(entry, SECTION_HEADER_SIZE, "the section table");
        char name[9] = {0};
        memcpy(name, data + entry, 8);
        uint32_t virtual_size = (uint32_t)read_file_le(entry + SECTION_VIRTUAL_SIZE, 4, "the section table");
        uint32_t raw_size = (uint32_t)read_file_le(entry + SECTION_RAW_SIZE, 4, "the section table");
        /* A VirtualSize of 0 means "as in the file" to older linkers. */
        uint32_t present = virtual_size != 0 && virtual_size < raw_size ? virtual_size : raw_size;
        sections_.push_back(PeSection{name,
                                      (uint32_t)read_file_le(entry + SECTION_VIRTUAL_ADDRESS, 4, "the section table"),
                                      present,
                                      (uint32_t)read_file_le(entry + SECTION_RAW_POINTER, 4, "the section table")});
    }
}

PeDirectory PeView::directory(unsigned index) const
{
    return index < directories_.size() ? directories_[index] : PeDirectory{0, 0};
}

uint64_t PeView::file_offset(uint32_t rva, uint64_t count, const char* what) const
{
    for (const PeSection& section : sections_) {
        if (rva < section.virtual_address || rva - section.virtual_address >= section.present_size) continue;
        uint64_t within = rva - section.virtual_address;
        if (count > section.present_size - within) break;
        uint64_t offset = (uint64_t)section.file_offset + within;
        if (offset > size_ || count > size_ - offset) break;
        return offset;
    }
    throw PeFormatError(std::string(what) + " lies outside the file");
}

std::string PeView::bytes_at(uint32_t rva, uint64_t count, const char* what) const
{
    if (count == 0) return std::string();
    uint64_t offset = file_offset(rva, count, what);
    return std::string((const char*)data_ + offset, (size_t)count);
}

uint16_t PeView::u16_at(uint32_t rva, const char* what) const
{
    uint64_t offset = file_offset(rva, 2, what);
    return read_le16(data_ + offset);
}

uint32_t PeView::u32_at(uint32_t rva, const char* what) const
{
    uint64_t offset = file_offset(rva, 4, what);
    return read_le32(data_ + offset);
}

std::string PeView::string_at(uint32_t rva, size_t limit, const char* what) const
{
    uint64_t offset = file_offset(rva, 1, what);
    /* The string may run to the end of its section's present bytes. */
    uint64_t available = 1;
    for (const PeSection& section : sections_) {
        if (rva >= section.virtual_address && rva - section.virtual_address < section.present_size) {
            available = section.present_size - (rva - section.virtual_address);
            break;
        }
    }
    if (available > size_ - offset) available = size_ - offset;
    const unsigned char* start = data_ + offset;
    const void* end = memchr(start, 0, available < limit + 1 ? available : limit + 1);
    if (end == nullptr) throw PeFormatError(std::string(what) + " is not a terminated name");
    return std::string((const char*)start, (const unsigned char*)end - start);
}

std::string pe_machine_name(uint16_t machine)
{
    switch (machine) {
    case PE_MACHINE_AMD64: return "x86-64";
    case PE_MACHINE_I386: return "i386 (32-bit)";
    case PE_MACHINE_ARM64: return "ARM64";
    default: break;
    }
    char text[32];
    snprintf(text, sizeof(text), "machine 0x%X", machine);
    return text;
}

std::string pe_subsystem_name(uint16_t subsystem)
{
    /* The IMAGE_SUBSYSTEM_ values of the PE format. */
    switch (subsystem) {
    case 1: return "native (a driver or a system process)";
    case PE_SUBSYSTEM_WINDOWS_GUI: return "Windows GUI";
    case PE_SUBSYSTEM_WINDOWS_CONSOLE: return "Windows console";
    case 5: return "OS/2 console";
    case 7: return "POSIX console";
    case 8: return "native Windows 9x driver";
    case 9: return "Windows CE GUI";
    case 10: return "EFI application";
    case 11: return "EFI boot service driver";
    case 12: return "EFI runtime driver";
    case 13: return "EFI ROM";
    case 14: return "Xbox";
    case 16: return "Windows boot application";
    default: break;
    }
    char text[32];
    snprintf(text, sizeof(text), "subsystem %u", (unsigned)subsystem);
    return text;
}
