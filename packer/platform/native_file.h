/* ******************************************************************
 * native_file.h — an open file of the operating system, read or written
 * in whole pieces.
 *
 * Paths are UTF-8 everywhere in the packer; the Windows implementation
 * converts them to UTF-16 at the call. Files are always binary. Every
 * failure throws PackError naming the path the caller gives for messages.
 ****************************************************************** */
#ifndef TOLBEK_PACKER_PLATFORM_NATIVE_FILE_H
#define TOLBEK_PACKER_PLATFORM_NATIVE_FILE_H

#include <stddef.h>
#include <stdint.h>

#include <string>

/* A descriptor on POSIX, a HANDLE on Windows; `NATIVE_FILE_NONE` when
 * closed. */
typedef intptr_t NativeFile;
#define NATIVE_FILE_NONE ((NativeFile)-1)

/* Opens the existing file `path` for reading. */
NativeFile native_open_read(const std::string& path, const std::string& shown);

/* Creates `path`, which must not exist yet, for writing and reading back
 * (owner-only permissions on POSIX until committed). */
NativeFile native_create_new(const std::string& path, const std::string& shown);

/* Reads up to `size` bytes; returns the count, 0 at the end. */
size_t native_read_some(NativeFile file, void* buffer, size_t size, const std::string& shown);

/* Writes all `size` bytes. */
void native_write_all(NativeFile file, const void* data, size_t size, const std::string& shown);

/* Moves the position to `offset` from the start; a failure is reported
 * as one of writing `shown`. */
void native_seek(NativeFile file, uint64_t offset, const std::string& shown);

/* Closes the file and sets it to NATIVE_FILE_NONE; false when the system
 * reported a failure (a write that did not reach the disk). */
bool native_close(NativeFile* file);

/* Closes a file that was written; throws PackError "cannot write
 * <shown>: ..." when the close reports a failure. */
void native_finish_written(NativeFile* file, const std::string& shown);

/* Closes the file on every way out of a scope. */
struct NativeFileCloser {
    NativeFile file;
    ~NativeFileCloser() { if (file != NATIVE_FILE_NONE) native_close(&file); }
};

/* Opens files for reading by their name within their folder, keeping the
 * last folder open. On POSIX a tree's files, met folder by folder, then
 * cost a lookup of one path component each instead of the whole path; on
 * Windows, or when the folder cannot be opened, the whole path is opened
 * as native_open_read() does. For one thread at a time. */
class FileOpener {
public:
    FileOpener() = default;
    ~FileOpener();
    FileOpener(const FileOpener&) = delete;
    FileOpener& operator=(const FileOpener&) = delete;

    /* native_open_read(path, shown), with the same failures. */
    NativeFile open_read(const std::string& path, const std::string& shown);

private:
    std::string folder_;
    NativeFile folder_handle_ = NATIVE_FILE_NONE;
};

#endif
