/* ******************************************************************
 * own_file.h — the launcher's own executable file, held from the start
 * of the main sequence to the end of the process.
 *
 * A running image may be renamed: the system's own open of it shares
 * deletion. Whoever may rename files in the launcher's folder could then
 * put another file at its path after the start, and every later use of
 * that path (the child started again, a payload outside the image) would
 * reach their file. The file is therefore held from the start, and
 * checked to be the file the running image was mapped from (below).
 ****************************************************************** */
#ifndef TOLBEK_LAUNCHER_OWN_FILE_H
#define TOLBEK_LAUNCHER_OWN_FILE_H

#include <windows.h>

#include "common/image_settings.h"

/* Opens the file at the module path the system reports for this process
 * (own_executable_path(false), which so names it for as long as it is
 * held), for reading and sharing reading only, and keeps the handle until
 * the process ends. False, with nothing held, when it cannot be opened (it
 * is open for writing or deletion elsewhere, or gone) or when it is not
 * the file of the running image (someone put another file at the path
 * before this call). Once it has succeeded, later calls return true at
 * once. */
bool pin_own_file(void);

/* The launcher's payload and settings: finds the ".tolbek" section
 * (common/section.h) in the running image through its in-memory headers
 * and parses it (common/image_settings.h); a blob outside the image is
 * read through a read-only mapping of the held file, which stays for the
 * process's life. False when there is none, it does not parse, or the
 * blob outside cannot be mapped or does not lie within the file. */
bool read_own_image_settings(ImageSettings* settings);

#endif
