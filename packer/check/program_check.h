/* ******************************************************************
 * program_check.h — whether a file is a program the launcher can start.
 *
 * In program mode the launcher starts the packed program as its child
 * with CreateProcessW. The packer accepts a PE32+ image for x86-64 that
 * is not a DLL (no IMAGE_FILE_DLL) and runs in the Windows GUI or console
 * subsystem. A 32-bit x86 program is refused: the launcher is tested only
 * where x86-64 programs run. A driver, a native, EFI or POSIX image, or
 * one built for another machine (ARM64), could not be started as a
 * Windows program, so it is refused naming its machine or subsystem.
 ****************************************************************** */
#ifndef TOLBEK_PACKER_CHECK_PROGRAM_CHECK_H
#define TOLBEK_PACKER_CHECK_PROGRAM_CHECK_H

#include <stdint.h>

#include <string>
#include <vector>

struct ProgramReport {
    std::string problem;               /* empty when the file is usable */
    uint16_t subsystem = 0;            /* PE_SUBSYSTEM_WINDOWS_GUI or _CONSOLE when usable */
    std::vector<std::string> imports;  /* imported DLL names when usable and asked for */
};

/* Examines the `size` bytes at `data`. `problem` is a phrase to follow the
 * file's name ("is a DLL, not a program; pack a DLL with --dll"). Only the
 * headers are read unless `with_imports`, so the first bytes of a file
 * (up to the end of its section table) are enough to judge its kind. */
ProgramReport examine_program(const unsigned char* data, uint64_t size, bool with_imports);

/* Returns the report of the program `path` with its imports; throws
 * PackError "--exe 'path' <problem>" when it is not a usable program. */
ProgramReport check_application_program(const std::string& path);

#endif
