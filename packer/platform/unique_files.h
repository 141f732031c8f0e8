/* ******************************************************************
 * unique_files.h — new files and folders under names no one else uses,
 * and their final rename.
 *
 * An output is written under a unique name in its final folder (same file
 * system, so the rename is one step) and renamed over the final path only
 * once complete: the final path never holds a partial file.
 ****************************************************************** */
#ifndef TOLBEK_PACKER_PLATFORM_UNIQUE_FILES_H
#define TOLBEK_PACKER_PLATFORM_UNIQUE_FILES_H

#include <string>

#include "packer/platform/native_file.h"

struct CreatedFile {
    std::string path;
    NativeFile file;
};

/* Creates a new file, open for reading and writing, named `stem` followed by six
 * characters that make the name unique. Throws PackError "cannot create a
 * file beside <shown>: ...". */
CreatedFile create_unique_file(const std::string& stem, const std::string& shown);

/* Creates a new folder (owner-only on POSIX) named like the file above;
 * returns its path. Throws PackError "cannot create a folder beside
 * <shown>: ...". */
std::string create_unique_folder(const std::string& stem, const std::string& shown);

/* Closes the written file. On POSIX it first gets the permissions a new
 * file gets (0666, or 0777 when `executable`, less the umask). Throws
 * PackError "cannot write <shown>: ..." when the close reports a failure;
 * the file is closed either way. */
void close_written_file(NativeFile* file, bool executable, const std::string& shown);

/* Renames `from` to `to`, replacing a file there in one step. Throws
 * PackError "cannot create <shown>: ...". */
void replace_file(const std::string& from, const std::string& to, const std::string& shown);

#endif
