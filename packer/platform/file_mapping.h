/* ******************************************************************
 * file_mapping.h — a whole file mapped read-only into memory.
 ****************************************************************** */
#ifndef TOLBEK_PACKER_PLATFORM_FILE_MAPPING_H
#define TOLBEK_PACKER_PLATFORM_FILE_MAPPING_H

#include <stdint.h>

#include <string>

/* The mapped bytes; `data` is null for an empty file. Unmapped by the
 * destructor. */
struct FileMapping {
    const unsigned char* data = nullptr;
    uint64_t size = 0;
    FileMapping() = default;
    FileMapping(const FileMapping&) = delete;
    FileMapping& operator=(const FileMapping&) = delete;
    ~FileMapping();
};

/* Maps the regular file `path`. Throws PackError naming it when it cannot
 * be opened or read, or is not a regular file. */
void map_whole_file(const std::string& path, FileMapping* mapping);

#endif
