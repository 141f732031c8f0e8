/* ******************************************************************
 * windows_dll_tables.h — the Windows system DLLs the packer knows.
 *
 * The build generates both tables from the lists in packer/check/windows_dlls
 * (see the README there): lower-case file names, sorted by byte value,
 * each name once, no name in both.
 ****************************************************************** */
#ifndef TOLBEK_PACKER_CHECK_WINDOWS_DLL_TABLES_H
#define TOLBEK_PACKER_CHECK_WINDOWS_DLL_TABLES_H

#include <cstddef>

struct DllNameTable {
    const char* const* names;
    size_t count;
};

/* In System32 on every supported 64-bit Windows. */
extern const DllNameTable EVERY_EDITION_DLLS;
/* In System32 on some editions, or with some optional features, only. */
extern const DllNameTable SOME_EDITIONS_DLLS;

#endif
