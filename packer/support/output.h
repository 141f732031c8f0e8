/* ******************************************************************
 * output.h — outputs that appear complete or not at all.
 *
 * A file is written under a temporary name in the folder of its final
 * path (same file system, so the final rename is atomic) and renamed over
 * the final path only once complete, so large payloads never land in a
 * small /tmp.
 ****************************************************************** */
#ifndef TOLBEK_PACKER_OUTPUT_H
#define TOLBEK_PACKER_OUTPUT_H

#include <string>

#include "packer/platform/native_file.h"
#include "packer/platform/paths.h"

struct PendingFile {
    std::string final_path;
    std::string temp_path;
    NativeFile file;   /* open for writing; NATIVE_FILE_NONE once closed */
    int cleanup;       /* cleanup.h handle */
};

/* Creates the temporary file for `final_path`. Throws PackError. */
PendingFile pending_create(const std::string& final_path);

/* Closes the file, gives it the usual permissions (POSIX: 0666, or 0777
 * when `executable`, less the umask) and renames it over its final path.
 * Throws PackError; the temporary is then removed. */
void pending_commit(PendingFile* file, bool executable);

/* Closes and removes the temporary file. Never fails. */
void pending_discard(PendingFile* file);

#endif
