/* ******************************************************************
 * file_status.h — what a path leads to, through symbolic links.
 ****************************************************************** */
#ifndef TOLBEK_PACKER_PLATFORM_FILE_STATUS_H
#define TOLBEK_PACKER_PLATFORM_FILE_STATUS_H

#include <stdint.h>

#include <string>

enum FileKind { FILE_KIND_REGULAR, FILE_KIND_FOLDER, FILE_KIND_OTHER };

/* Which file a path leads to: the device and inode on POSIX, the volume
 * serial number and file index on Windows. */
struct FileIdentity {
    uint64_t volume;
    uint64_t index;
    bool operator==(const FileIdentity& other) const { return volume == other.volume && index == other.index; }
};

struct FileStatus {
    FileKind kind;
    uint64_t size;        /* bytes of a regular file */
    FileIdentity identity;
};

/* The status of the file `path` leads to, following links. Throws
 * PackError naming `shown`: "<shown> is a broken symbolic link" when the
 * path is a link to nothing, else the system's reason. */
FileStatus file_status(const std::string& path, const std::string& shown);

#ifndef _WIN32
/* file_status() of the member `name` of the folder open as `folder_fd`
 * (AT_FDCWD: `name` is a path). */
FileStatus file_status_at(int folder_fd, const std::string& name, const std::string& shown);
#endif

/* Whether both paths lead to the same existing file. */
bool same_file(const std::string& a, const std::string& b);

#endif
