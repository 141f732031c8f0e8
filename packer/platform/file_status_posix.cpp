/* ******************************************************************
 * file_status_posix.cpp — stat through symbolic links.
 ****************************************************************** */
#include "packer/platform/file_status.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "packer/support/error.h"

// Turns what stat reports into a kind, a size and an identity. Lookups by path and by folder
// member share one route, a plain path being looked up relative to the current folder. The
// comparison of two paths calls stat itself, so a failure there gives false instead of an
// exception.
static FileStatus status_of(const struct stat& info)
{
    FileKind kind = S_ISREG(info.st_mode) ? FILE_KIND_REGULAR : S_ISDIR(info.st_mode) ? FILE_KIND_FOLDER : FILE_KIND_OTHER;
    return FileStatus{kind, (uint64_t)info.st_size, FileIdentity{(uint64_t)info.st_dev, (uint64_t)info.st_ino}};
}

FileStatus file_status_at(int folder_fd, const std::string& name, const std::string& shown)
{
    struct stat info;
    if (fstatat(folder_fd, name.c_str(), &info, 0) == 0) return status_of(info);
    int code = errno;
    // The second look does not follow links: if the name exists while its target does not, it is a
    // link to nothing.
    if (code == ENOENT && fstatat(folder_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        throw PackError(quoted(shown) + " is a broken symbolic link");
    }
    // The second lookup may have changed errno; the first reason is the one to report.
    errno = code;
    throw_system_error("cannot read " + quoted(shown));
}

FileStatus file_status(const std::string& path, const std::string& shown)
{
    return file_status_at(AT_FDCWD, path, shown);
}

bool same_file(const std::string& a, const std::string& b)
{
    struct stat first, second;
    return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}
