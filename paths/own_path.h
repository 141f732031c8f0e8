/* ******************************************************************
 * own_path.h — the launcher's own executable path and path normalisation.
 ****************************************************************** */
#ifndef TOLBEK_PATHS_OWN_PATH_H
#define TOLBEK_PATHS_OWN_PATH_H

#include <stddef.h>

/* CSIDL values used by the template tokens {HOME} and {CACHE_DIR}. */
#define SHELL_FOLDER_PROFILE       40  /* CSIDL_PROFILE */
#define SHELL_FOLDER_LOCAL_APPDATA 28  /* CSIDL_LOCAL_APPDATA */

/* The launcher's own executable path, from a cache of two buffers of
 * OWN_PATH_CAPACITY code units, each filled by its first request:
 *   resolved == false: the module path exactly as the system reports it;
 *   resolved == true:  the same after resolve_final_path and
 *                      shorten_directory_part.
 * A failed GetModuleFileNameW leaves the buffer empty and uncached. */
const wchar_t* own_executable_path(bool resolved);

/* Replaces the path in `path` with the file's final path (symbolic links
 * and mount points followed), without its prefix (drop_long_path_prefix).
 * A path that cannot be opened as a file (missing, a directory) stays
 * unchanged. A final path that does not fit in `capacity` ends the process
 * through runtime_abort(). */
void resolve_final_path(wchar_t* path, size_t capacity);

/* Removes "\\?\" before a drive letter, and turns "\\?\UNC\" into "\\",
 * in place. */
void drop_long_path_prefix(wchar_t* path);

/* Replaces the directory part (everything before the last backslash) with
 * its short 8.3 form and keeps the last component in its long form. When
 * the system has no short form, the path stays unchanged. */
void shorten_directory_part(wchar_t* path, size_t capacity);

/* Makes TargetDirectory absolute (GetFullPathNameW); a result of 0 or more
 * than 4095 code units ends the process through runtime_abort(). */
void normalise_target_directory(void);

/* The same for the PathBuffer `directory`. Main thread only. */
void normalise_directory(wchar_t* directory);

/* Appends the shell folder's current path to the string in `buffer`
 * (`capacity` counted from the buffer's start). False, with the buffer
 * unchanged, when the system gives no path (anything but S_OK); a path that
 * does not fit ends the process through runtime_abort(). */
bool append_shell_folder(wchar_t* buffer, int folder, size_t capacity);

#endif
