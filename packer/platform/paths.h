/* ******************************************************************
 * paths.h — file system paths as the packer handles them.
 *
 * Paths are UTF-8 texts. On Windows both '/' and '\' separate
 * components, and a drive ("C:") or a UNC prefix starts an absolute path.
 ****************************************************************** */
#ifndef TOLBEK_PACKER_PLATFORM_PATHS_H
#define TOLBEK_PACKER_PLATFORM_PATHS_H

#include <stddef.h>

#include <string>

/* The separator the packer puts between components it joins. */
#ifdef _WIN32
#define PATH_SEPARATOR '\\'
#else
#define PATH_SEPARATOR '/'
#endif

/* Whether `c` separates components here. */
bool is_path_separator(char c);

/* The position of the last separator of `path`, or npos. */
size_t last_separator(const std::string& path);

/* The folder part of `path` ("." when it has none). */
std::string folder_of(const std::string& path);

/* The last component of `path` (the file name). */
std::string final_component(const std::string& path);

/* `path` made absolute against the current folder (no symbolic link
 * resolution; the file need not exist). Throws PackError. */
std::string absolute_path(const std::string& path);

/* The full path of the running executable. Throws PackError. */
std::string executable_path(void);

#endif
