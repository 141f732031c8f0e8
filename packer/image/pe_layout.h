/* ******************************************************************
 * pe_layout.h — the offsets of the PE32+ header fields the packer reads
 * or writes.
 ****************************************************************** */
#ifndef TOLBEK_PACKER_IMAGE_PE_LAYOUT_H
#define TOLBEK_PACKER_IMAGE_PE_LAYOUT_H

#define PE_DOS_POINTER 0x3C              /* e_lfanew, in the DOS header */
#define PE_SIGNATURE_SIZE 4              /* "PE\0\0" */

/* File header, from its start (right after the signature). */
#define PE_FILE_MACHINE 0
#define PE_FILE_SECTION_COUNT 2
#define PE_FILE_SYMBOL_TABLE 8
#define PE_FILE_OPTIONAL_SIZE 16
#define PE_FILE_HEADER_SIZE 20
#define PE_MACHINE_AMD64 0x8664

/* Optional header (PE32+), from its start. */
#define PE_OPT_MAGIC 0
#define PE_OPT_INITIALIZED_DATA 8
#define PE_OPT_SECTION_ALIGNMENT 32
#define PE_OPT_FILE_ALIGNMENT 36
#define PE_OPT_IMAGE_SIZE 56
#define PE_OPT_HEADERS_SIZE 60
#define PE_OPT_CHECKSUM 64
#define PE_OPT_SUBSYSTEM 68
#define PE_OPT_DLL_CHARACTERISTICS 70
#define PE_OPT_DIRECTORY_COUNT 108
#define PE_OPT_DIRECTORIES 112
#define PE_MAGIC_PE32_PLUS 0x20B
#define PE_SUBSYSTEM_GUI 2
#define PE_SUBSYSTEM_CONSOLE 3
/* IMAGE_DLLCHARACTERISTICS_TERMINAL_SERVER_AWARE */
#define PE_DLL_TERMINAL_SERVER_AWARE 0x8000

/* Data directories: 8 bytes each (RVA, size, or file offset for the
 * certificates). */
#define PE_DIRECTORY_SIZE 8
#define PE_DIRECTORY_RESOURCE 2
#define PE_DIRECTORY_CERTIFICATE 4
#define PE_DIRECTORIES_NEEDED 5

/* Section header, from its start. */
#define PE_SECTION_HEADER_SIZE 40
#define PE_SECTION_VIRTUAL_SIZE 8
#define PE_SECTION_RVA 12
#define PE_SECTION_RAW_SIZE 16
#define PE_SECTION_RAW_POINTER 20
#define PE_SECTION_CHARACTERISTICS 36
/* IMAGE_SCN_CNT_INITIALIZED_DATA | IMAGE_SCN_MEM_READ */
#define PE_SECTION_READ_ONLY_DATA 0x40000040u

/* The alignment of the launcher's sections, in the file and in memory. */
#define PE_LAUNCHER_ALIGNMENT 0x1000

#endif
