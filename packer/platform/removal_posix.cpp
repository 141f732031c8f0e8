/* ******************************************************************
 * removal_posix.cpp — unlink and rmdir, both async-signal-safe.
 ****************************************************************** */
#include "packer/platform/removal.h"

#include <unistd.h>

// Removes a name with one system call and drops the result, so a missing path or a non-empty
// folder passes silently.
void remove_file_now(const char* path) { unlink(path); }

void remove_folder_now(const char* path) { rmdir(path); }
