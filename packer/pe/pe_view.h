/* ******************************************************************
 * pe_view.h — a bounded, read-only view of a PE image held in memory.
 *
 * The on-disk layout read here (all integers little-endian):
 *
 *   DOS header     offset 0x00  "MZ"
 *                  offset 0x3C  u32 e_lfanew: file offset of the PE signature
 *   PE signature   "PE\0\0" at e_lfanew
 *   file header    20 bytes after the signature
 *                    +0   u16 Machine (0x8664 x86-64, 0x14C i386, 0xAA64 ARM64)
 *                    +2   u16 NumberOfSections
 *                    +16  u16 SizeOfOptionalHeader
 *                    +18  u16 Characteristics (0x2000 IMAGE_FILE_DLL)
 *   optional header right after the file header
 *                    +0   u16 Magic (0x20B PE32+, 0x10B PE32)
 *                    PE32+ only:
 *                    +24  u64 ImageBase
 *                    +68  u16 Subsystem (2 Windows GUI, 3 console)
 *                    +108 u32 NumberOfRvaAndSizes
 *                    +112 data directories, 8 bytes each: u32 RVA, u32 size
 *                         (0 exports, 1 imports, 13 delay-load imports)
 *   section table  right after the optional header, 40 bytes per section
 *                    +0   8-byte name, NUL-padded
 *                    +8   u32 VirtualSize
 *                    +12  u32 VirtualAddress (RVA of the section's start)
 *                    +16  u32 SizeOfRawData
 *                    +20  u32 PointerToRawData (file offset)
 *
 * An RVA maps to a file offset through the section that holds it; only
 * the bytes of a section present in the file (the smaller of its virtual
 * and raw size) can be read. Every read is checked against the image's
 * size and these bounds: a cut or doctored image throws PeFormatError,
 * never reads outside the buffer.
 ****************************************************************** */
#ifndef TOLBEK_PACKER_PE_PE_VIEW_H
#define TOLBEK_PACKER_PE_PE_VIEW_H

#include <stdint.h>

#include <string>
#include <vector>

#include "packer/support/error.h"

/* An image that does not hold what the PE format promises; the message
 * says what is wrong, without the file's name (callers add it). */
struct PeFormatError : PackError {
    using PackError::PackError;
};

#define PE_MACHINE_AMD64 0x8664
#define PE_MACHINE_I386 0x14C
#define PE_MACHINE_ARM64 0xAA64
#define PE_CHARACTERISTIC_DLL 0x2000
#define PE_MAGIC_PE32 0x10B
#define PE_MAGIC_PE32_PLUS 0x20B
#define PE_SUBSYSTEM_WINDOWS_GUI 2
#define PE_SUBSYSTEM_WINDOWS_CONSOLE 3
#define PE_DIRECTORY_EXPORT 0
#define PE_DIRECTORY_IMPORT 1
#define PE_DIRECTORY_DELAY_IMPORT 13

struct PeSection {
    std::string name;        /* up to 8 characters */
    uint32_t virtual_address;
    uint32_t present_size;   /* bytes of the section in the file */
    uint32_t file_offset;
};

struct PeDirectory {
    uint32_t rva;
    uint32_t size;
};

class PeView {
public:
    /* Reads the headers of the `size` bytes at `data`, which must outlive
     * the view. Throws PeFormatError when there is no "MZ", no PE
     * signature, or a header or the section table is cut short. The
     * optional header's fields beyond Magic are read only for PE32+. */
    PeView(const unsigned char* data, uint64_t size);

    uint16_t machine() const { return machine_; }
    uint16_t characteristics() const { return characteristics_; }
    uint16_t optional_magic() const { return optional_magic_; }
    bool is_pe32_plus() const { return optional_magic_ == PE_MAGIC_PE32_PLUS; }
    uint64_t image_base() const { return image_base_; }
    /* The Subsystem field; 0 for an image that is not PE32+. */
    uint16_t subsystem() const { return subsystem_; }
    const std::vector<PeSection>& sections() const { return sections_; }

    /* The data directory `index`; {0, 0} when the image has fewer. */
    PeDirectory directory(unsigned index) const;

    /* The file offset of `count` bytes at `rva`, all within one section's
     * present bytes. Throws PeFormatError naming `what` otherwise. */
    uint64_t file_offset(uint32_t rva, uint64_t count, const char* what) const;

    uint16_t u16_at(uint32_t rva, const char* what) const;
    uint32_t u32_at(uint32_t rva, const char* what) const;

    /* The NUL-terminated string at `rva`, at most `limit` bytes before the
     * NUL, which must lie in the same section. */
    std::string string_at(uint32_t rva, size_t limit, const char* what) const;

private:
    uint64_t read_file_le(uint64_t offset, int bytes, const char* what) const;

    const unsigned char* data_;
    uint64_t size_;
    uint16_t machine_ = 0, characteristics_ = 0, optional_magic_ = 0;
    uint64_t image_base_ = 0;
    uint16_t subsystem_ = 0;
    std::vector<PeDirectory> directories_;
    std::vector<PeSection> sections_;
};

/* A short name of `machine` for messages ("x86-64", "i386", "ARM64", or
 * "machine 0x1C4"). */
std::string pe_machine_name(uint16_t machine);

/* A short name of `subsystem` for messages ("Windows GUI", "native",
 * "EFI application", "POSIX console", or "subsystem 42"). */
std::string pe_subsystem_name(uint16_t subsystem);

#endif
