/* ******************************************************************
 * pe_image.h — small PE images made from bytes, for the tests of the
 * packer's PE reading and checks.
 *
 * The image: DOS header (e_lfanew 0x40), PE signature, file header, a
 * 240-byte optional header with 16 data directories, one section ".rdata"
 * at RVA 0x1000 and file offset 0x200 holding the export directory, the
 * import and delay-load import descriptors, and every name.
 ****************************************************************** */
#ifndef TOLBEK_TESTS_HOST_PE_IMAGE_H
#define TOLBEK_TESTS_HOST_PE_IMAGE_H

#include <stdint.h>

#include <string>
#include <vector>

#include "support.h"

#define TEST_PE_IMAGE_BASE 0x180000000ull

struct PeImageShape {
    uint16_t machine = 0x8664;
    uint16_t characteristics = 0x2022; /* DLL, executable, large address aware */
    uint16_t magic = 0x20B;
    uint16_t subsystem = 2; /* Windows GUI */
    std::vector<std::string> exports = {"run_code"};
    std::vector<std::string> imports = {"KERNEL32.dll", "msvcrt.dll"};
    std::vector<std::string> delay_imports;
    bool delay_rvas = true;  /* the delay descriptors' attribute bit 0 */
    uint64_t image_base = TEST_PE_IMAGE_BASE;
};

/* File offsets in every image make_pe_image() writes. */
#define TEST_PE_HEADER 0x40
#define TEST_PE_MACHINE (TEST_PE_HEADER + 4)
#define TEST_PE_SECTION_COUNT (TEST_PE_HEADER + 6)
#define TEST_PE_CHARACTERISTICS (TEST_PE_HEADER + 22)
#define TEST_PE_OPTIONAL (TEST_PE_HEADER + 24)
#define TEST_PE_DIRECTORIES (TEST_PE_OPTIONAL + 112)
#define TEST_PE_SECTION_TABLE (TEST_PE_OPTIONAL + 240)
#define TEST_PE_SECTION_RVA 0x1000
#define TEST_PE_SECTION_FILE 0x200

Bytes make_pe_image(const PeImageShape& shape = PeImageShape());

/* The image as file content, padded with zeros to `size` bytes when it is
 * shorter. */
std::string pe_file(const PeImageShape& shape = PeImageShape(), size_t size = 0);

/* Little-endian stores into an image, for doctoring. */
void put_u16(Bytes& image, size_t offset, uint16_t value);
void put_u32(Bytes& image, size_t offset, uint32_t value);

#endif
