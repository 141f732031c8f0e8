/* ******************************************************************
 * file_mapping_posix.cpp — whole files mapped with mmap.
 ****************************************************************** */
#include "packer/platform/file_mapping.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "packer/support/error.h"

// Opens a path, checks the descriptor, maps the bytes read-only and leaves the address and size in
// the caller's FileMapping, whose destructor passes both back to munmap. An empty or failed
// mapping leaves the address null, so nothing is unmapped.
FileMapping::~FileMapping()
{
    if (data != nullptr) munmap((void*)data, size);
}

void map_whole_file(const std::string& path, FileMapping* mapping)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw_system_error("cannot open " + quoted(path));
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        throw PackError(quoted(path) + " is not a regular file");
    }
    mapping->size = (uint64_t)info.st_size;
    // mmap refuses a length of 0.
    if (mapping->size > 0) {
        void* data = mmap(NULL, mapping->size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (data == MAP_FAILED) {
            // The text is built before close(), which may change errno.
            std::string message = system_error_text("cannot read " + quoted(path));
            close(fd);
            throw PackError(message);
        }
        mapping->data = (const unsigned char*)data;
    }
    // The mapping stays valid without the descriptor.
    close(fd);
}
