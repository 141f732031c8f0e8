/* ******************************************************************
 * mapped_file.h — a whole file as memory, mapped or loaded (Windows
 * benchmarks).
 ****************************************************************** */
#ifndef TOLBEK_BENCH_MAPPED_FILE_H
#define TOLBEK_BENCH_MAPPED_FILE_H

#include <windows.h>
#include <stdint.h>

struct MappedFile {
    const unsigned char* data;
    uint64_t size;
    HANDLE file, mapping;
};

/* Maps the whole file `path` read-only, the way the loader maps a
 * launcher's payload: pages come in on first touch. False, with the last
 * error set, when the file cannot be opened or is empty. */
bool map_file(const wchar_t* path, MappedFile* mapped);

void unmap_file(MappedFile* mapped);

/* Reads the whole file `path` into fresh private memory (pages touched),
 * so that timing afterwards sees no file access at all. NULL on failure,
 * with the last error set. Release with VirtualFree(..., MEM_RELEASE). */
unsigned char* load_file(const wchar_t* path, uint64_t* size);

#endif
