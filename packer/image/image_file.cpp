/* ******************************************************************
 * image_file.cpp — the file operations of writing a launcher image.
 ****************************************************************** */
#include "packer/image/image_file.h"

#include <vector>

#define IMAGE_IO_PIECE (1u << 20)

void image_write(NativeFile file, const std::string& data, const std::string& shown)
{
    native_write_all(file, data.data(), data.size(), shown);
}

void image_write_zeros(NativeFile file, uint64_t count, const std::string& shown)
{
    static const char zeros[4096] = {0};
    while (count > 0) {
        size_t piece = count < sizeof(zeros) ? (size_t)count : sizeof(zeros);
        native_write_all(file, zeros, piece, shown);
        count -= piece;
    }
}

void image_seek(NativeFile file, uint64_t offset, const std::string& shown)
{
    native_seek(file, offset, shown);
}

void image_read_all(NativeFile file, const std::function<void(const unsigned char*, size_t)>& piece,
                    const std::string& shown)
{
    image_read_from(file, 0, piece, shown);
}

void image_read_from(NativeFile file, uint64_t offset, const std::function<void(const unsigned char*, size_t)>& piece,
                     const std::string& shown)
{
    image_seek(file, offset, shown);
    std::vector<unsigned char> buffer(IMAGE_IO_PIECE);
    for (;;) {
        size_t got = native_read_some(file, buffer.data(), buffer.size(), shown);
        if (got == 0) return;
        piece(buffer.data(), got);
    }
}

uint64_t image_copy_file(NativeFile file, const std::string& path, const std::string& shown)
{
    NativeFileCloser source{native_open_read(path, path)};
    std::vector<unsigned char> buffer(IMAGE_IO_PIECE);
    uint64_t total = 0;
    for (;;) {
        size_t got = native_read_some(source.file, buffer.data(), buffer.size(), path);
        if (got == 0) break;
        native_write_all(file, buffer.data(), got, shown);
        total += got;
    }
    return total;
}
