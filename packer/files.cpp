/* ******************************************************************
 * files.cpp — small whole-file operations of the link step.
 ****************************************************************** */
#include "packer/files.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "packer/error.h"

/* An open descriptor, closed on every way out. */
struct Descriptor {
    int fd;
    ~Descriptor() { if (fd >= 0) close(fd); }
};

/* Writes all `size` bytes; throws naming `path`. */
static void write_all(int fd, const char* data, size_t size, const std::string& path)
{
    while (size > 0) {
        ssize_t written = write(fd, data, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) throw_system_error("cannot write " + quoted(path));
        data += written;
        size -= (size_t)written;
    }
}

/* Reads up to `size` bytes (0 at the end); throws naming `path`. */
static ssize_t read_some(int fd, char* buffer, size_t size, const std::string& path)
{
    for (;;) {
        ssize_t got = read(fd, buffer, size);
        if (got >= 0) return got;
        if (errno != EINTR) throw_system_error("cannot read " + quoted(path));
    }
}

/* Creates `path`, which must not exist yet; returns the descriptor. */
static int create_file(const std::string& path)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw_system_error("cannot create " + quoted(path));
    return fd;
}

/* Opens `path` for reading; returns the descriptor. */
static int open_file(const std::string& path)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw_system_error("cannot open " + quoted(path));
    return fd;
}

void write_text_file(const std::string& path, const std::string& text)
{
    Descriptor file{create_file(path)};
    write_all(file.fd, text.data(), text.size(), path);
    if (close(file.fd) != 0) {
        file.fd = -1;
        throw_system_error("cannot write " + quoted(path));
    }
    file.fd = -1;
}

void copy_file(const std::string& from, const std::string& to)
{
    Descriptor source{open_file(from)};
    Descriptor target{create_file(to)};
    std::vector<char> buffer(1 << 16);
    while (ssize_t got = read_some(source.fd, buffer.data(), buffer.size(), from)) {
        write_all(target.fd, buffer.data(), (size_t)got, to);
    }
    int closed = close(target.fd);
    target.fd = -1;
    if (closed != 0) throw_system_error("cannot write " + quoted(to));
}

std::string read_file_start(const std::string& path, size_t count)
{
    Descriptor file{open_file(path)};
    std::string bytes(count, '\0');
    size_t filled = 0;
    while (filled < count) {
        ssize_t got = read_some(file.fd, &bytes[filled], count - filled, path);
        if (got == 0) break;
        filled += (size_t)got;
    }
    bytes.resize(filled);
    return bytes;
}

uint64_t regular_file_size(const std::string& path)
{
    struct stat info;
    if (stat(path.c_str(), &info) != 0) throw_system_error("cannot read " + quoted(path));
    if (!S_ISREG(info.st_mode)) throw PackError(quoted(path) + " is not a regular file");
    return (uint64_t)info.st_size;
}
