/* ******************************************************************
 * dll_check.h — whether a file is a DLL a 64-bit launcher can load.
 *
 * The launcher is an x86-64 process: it loads only PE32+ images built for
 * x86-64 and marked as a DLL (IMAGE_FILE_DLL), and calls the application
 * DLL's exported run_code. Anything else fails only on the end user's
 * machine, so the packer refuses it while the developer can still mend it.
 ****************************************************************** */
#ifndef TOLBEK_PACKER_CHECK_DLL_CHECK_H
#define TOLBEK_PACKER_CHECK_DLL_CHECK_H

#include <stdint.h>

#include <string>
#include <vector>

/* The name the application DLL must export. */
#define APPLICATION_ENTRY_NAME "run_code"

struct DllReport {
    std::string problem;               /* empty when the file is usable */
    std::vector<std::string> imports;  /* imported DLL names when usable */
};

/* Examines the `size` bytes at `data`. `problem` is a phrase to follow the
 * file's name ("is built for i386 (32-bit), not x86-64"). With
 * `need_entry`, a DLL without run_code is refused too. */
DllReport examine_dll(const unsigned char* data, uint64_t size, bool need_entry);

/* examine_dll() on the file `path`. Throws PackError when it cannot be
 * read. */
DllReport examine_dll_file(const std::string& path, bool need_entry);

/* Returns the DLL names the application DLL `path` imports; throws
 * PackError "--dll 'path' <problem>" when it is not a usable application
 * DLL. */
std::vector<std::string> check_application_dll(const std::string& path);

#endif
