/* ******************************************************************
 * native_file_posix.cpp — open files through descriptors.
 ****************************************************************** */
#include "packer/platform/native_file.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "packer/support/error.h"

// Wraps descriptors in calls that either finish or throw with the system's reason. Reads may
// return less than asked, while writes loop until all bytes are out. The opener remembers one
// folder's descriptor between calls and replaces it when a path in another folder arrives.
NativeFile native_open_read(const std::string& path, const std::string& shown)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw_system_error("cannot open " + quoted(shown));
    return fd;
}

NativeFile FileOpener::open_read(const std::string& path, const std::string& shown)
{
    size_t slash = path.rfind('/');
    // A bare name has no folder part, and for "/name" that part would be an empty text.
    if (slash == std::string::npos || slash == 0) return native_open_read(path, shown);
    // For "a/b/c" the slash is at 3, so an open "a/b" is reused; "a/bc/d" has it at 4 and reopens.
    if (folder_handle_ == NATIVE_FILE_NONE || folder_.size() != slash || path.compare(0, slash, folder_) != 0) {
        if (folder_handle_ != NATIVE_FILE_NONE) close((int)folder_handle_);
        folder_.assign(path, 0, slash);
        // A failed open returns -1, which equals NATIVE_FILE_NONE, so the next call tries again.
        folder_handle_ = open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    if (folder_handle_ == NATIVE_FILE_NONE) return native_open_read(path, shown);
    int fd = openat((int)folder_handle_, path.c_str() + slash + 1, O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw_system_error("cannot open " + quoted(shown));
    return fd;
}

FileOpener::~FileOpener()
{
    if (folder_handle_ != NATIVE_FILE_NONE) close((int)folder_handle_);
}

NativeFile native_create_new(const std::string& path, const std::string& shown)
{
    // O_EXCL makes the call fail if the name exists, even as a symbolic link.
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw_system_error("cannot create " + quoted(shown));
    return fd;
}

size_t native_read_some(NativeFile file, void* buffer, size_t size, const std::string& shown)
{
    for (;;) {
        ssize_t got = read((int)file, buffer, size);
        if (got >= 0) return (size_t)got;
        // A read interrupted by a signal before any data arrived is repeated.
        if (errno != EINTR) throw_system_error("cannot read " + quoted(shown));
    }
}

void native_write_all(NativeFile file, const void* data, size_t size, const std::string& shown)
{
    const unsigned char* bytes = (const unsigned char*)data;
    while (size > 0) {
        ssize_t written = write((int)file, bytes, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) throw_system_error("cannot write " + quoted(shown));
        // A write may take only part: of 10 bytes with 4 written, the next round sends the
        // remaining 6.
        bytes += written;
        size -= (size_t)written;
    }
}

void native_seek(NativeFile file, uint64_t offset, const std::string& shown)
{
    if (lseek((int)file, (off_t)offset, SEEK_SET) < 0) throw_system_error("cannot write " + quoted(shown));
}

bool native_close(NativeFile* file)
{
    // The caller's variable is cleared before closing, so a failed close is not tried twice on a
    // number that may already be reused.
    int fd = (int)*file;
    *file = NATIVE_FILE_NONE;
    return close(fd) == 0;
}

void native_finish_written(NativeFile* file, const std::string& shown)
{
    if (!native_close(file)) throw_system_error("cannot write " + quoted(shown));
}
