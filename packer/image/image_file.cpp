/* ******************************************************************
 * image_file.cpp — the file operations of writing a launcher image.
 ****************************************************************** */
#include "packer/image/image_file.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include "packer/error.h"

#define IMAGE_IO_PIECE (1u << 20)

static void write_bytes(int fd, const char* data, size_t size, const std::string& shown)
{
    while (size > 0) {
        ssize_t written = write(fd, data, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) throw_system_error("cannot write " + quoted(shown));
        data += written;
        size -= (size_t)written;
    }
}

/* Reads up to `size` bytes; 0 at the end. */
static size_t read_bytes(int fd, char* buffer, size_t size, const std::string& shown)
{
    for (;;) {
        ssize_t got = read(fd, buffer, size);
        if (got >= 0) return (size_t)got;
        if (errno != EINTR) throw_system_error("cannot read " + quoted(shown));
    }
}

void image_write(int fd, const std::string& data, const std::string& shown)
{
    write_bytes(fd, data.data(), data.size(), shown);
}

void image_write_zeros(int fd, uint64_t count, const std::string& shown)
{
    static const char zeros[4096] = {0};
    while (count > 0) {
        size_t piece = count < sizeof(zeros) ? (size_t)count : sizeof(zeros);
        write_bytes(fd, zeros, piece, shown);
        count -= piece;
    }
}

void image_seek(int fd, uint64_t offset, const std::string& shown)
{
    if (lseek(fd, (off_t)offset, SEEK_SET) < 0) throw_system_error("cannot write " + quoted(shown));
}

void image_read_all(int fd, const std::function<void(const unsigned char*, size_t)>& piece,
                    const std::string& shown)
{
    image_seek(fd, 0, shown);
    std::vector<char> buffer(IMAGE_IO_PIECE);
    for (;;) {
        size_t got = read_bytes(fd, buffer.data(), buffer.size(), shown);
        if (got == 0) return;
        piece(reinterpret_cast<const unsigned char*>(buffer.data()), got);
    }
}

uint64_t image_copy_file(int fd, const std::string& path, const std::string& shown)
{
    int source = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (source < 0) throw_system_error("cannot open " + quoted(path));
    std::vector<char> buffer(IMAGE_IO_PIECE);
    uint64_t total = 0;
    try {
        for (;;) {
            size_t got = read_bytes(source, buffer.data(), buffer.size(), path);
            if (got == 0) break;
            write_bytes(fd, buffer.data(), got, shown);
            total += got;
        }
    } catch (...) {
        close(source);
        throw;
    }
    close(source);
    return total;
}
