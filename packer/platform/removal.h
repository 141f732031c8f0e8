/* ******************************************************************
 * removal.h — removing files and folders, also from an interrupt.
 *
 * These calls allocate nothing and never fail, so a signal handler (POSIX)
 * or a console control handler (Windows) may call them. The path is UTF-8.
 * On Windows a file still open elsewhere in the process goes when its last
 * handle closes, which the process's end does.
 ****************************************************************** */
#ifndef TOLBEK_PACKER_PLATFORM_REMOVAL_H
#define TOLBEK_PACKER_PLATFORM_REMOVAL_H

/* The longest path, in bytes with its terminator, these calls take. */
#define REMOVAL_PATH_MAX 4096

/* Removes the file `path`. */
void remove_file_now(const char* path);

/* Removes the empty folder `path`. */
void remove_folder_now(const char* path);

#endif
