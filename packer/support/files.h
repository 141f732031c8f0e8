/* ******************************************************************
 * files.h — small whole-file operations: pictures, the manifest, the kit.
 ****************************************************************** */
#ifndef TOLBEK_PACKER_FILES_H
#define TOLBEK_PACKER_FILES_H

#include <stdint.h>

#include <string>

/* Up to `count` first bytes of the file `path` (fewer when it is shorter).
 * Throws when it cannot be opened. */
std::string read_file_start(const std::string& path, size_t count);

/* The whole content of the file `path`. Throws naming it. */
std::string read_whole_file(const std::string& path);

/* Size of the regular file `path`. Throws when it cannot be read or is
 * not a regular file. */
uint64_t regular_file_size(const std::string& path);

#endif
