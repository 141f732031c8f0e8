/* ******************************************************************
 * files.cpp — small whole-file operations: pictures, the manifest, the kit.
 ****************************************************************** */
#include "packer/support/files.h"

#include <vector>

#include "packer/platform/file_status.h"
#include "packer/platform/native_file.h"
#include "packer/support/error.h"

std::string read_file_start(const std::string& path, size_t count)
{
    NativeFileCloser file{native_open_read(path, path)};
    std::string bytes(count, '\0');
    size_t filled = 0;
    while (filled < count) {
        size_t got = native_read_some(file.file, &bytes[filled], count - filled, path);
        if (got == 0) break;
        filled += got;
    }
    bytes.resize(filled);
    return bytes;
}

std::string read_whole_file(const std::string& path)
{
    NativeFileCloser file{native_open_read(path, path)};
    std::string bytes;
    char piece[1 << 14];
    while (size_t got = native_read_some(file.file, piece, sizeof(piece), path)) bytes.append(piece, got);
    return bytes;
}

uint64_t regular_file_size(const std::string& path)
{
    FileStatus status = file_status(path, path);
    if (status.kind != FILE_KIND_REGULAR) throw PackError(quoted(path) + " is not a regular file");
    return status.size;
}
