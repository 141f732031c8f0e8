/* ******************************************************************
 * image_file.h — the file operations of writing a launcher image: an
 * open descriptor written in order, then patched and read back.
 ****************************************************************** */
#ifndef TOLBEK_PACKER_IMAGE_IMAGE_FILE_H
#define TOLBEK_PACKER_IMAGE_IMAGE_FILE_H

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <string>

/* Writes all of `data` at the current position. Throws naming `shown`. */
void image_write(int fd, const std::string& data, const std::string& shown);

/* Writes `count` zero bytes at the current position. */
void image_write_zeros(int fd, uint64_t count, const std::string& shown);

/* Moves the position to `offset`. */
void image_seek(int fd, uint64_t offset, const std::string& shown);

/* Reads the file from its start to its end, handing each piece to
 * `piece` in order. */
void image_read_all(int fd, const std::function<void(const unsigned char*, size_t)>& piece,
                    const std::string& shown);

/* Copies the file `path` to the current position; returns its length. */
uint64_t image_copy_file(int fd, const std::string& path, const std::string& shown);

#endif
