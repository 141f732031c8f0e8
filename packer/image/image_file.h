/* ******************************************************************
 * image_file.h — the file operations of writing a launcher image: an
 * open file written in order, then patched and read back.
 ****************************************************************** */
#ifndef TOLBEK_PACKER_IMAGE_IMAGE_FILE_H
#define TOLBEK_PACKER_IMAGE_IMAGE_FILE_H

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <string>

#include "packer/platform/native_file.h"

/* Writes all of `data` at the current position. Throws naming `shown`. */
void image_write(NativeFile file, const std::string& data, const std::string& shown);

/* Writes `count` zero bytes at the current position. */
void image_write_zeros(NativeFile file, uint64_t count, const std::string& shown);

/* Moves the position to `offset`. */
void image_seek(NativeFile file, uint64_t offset, const std::string& shown);

/* Reads the file from its start to its end, handing each piece to
 * `piece` in order. */
void image_read_all(NativeFile file, const std::function<void(const unsigned char*, size_t)>& piece,
                    const std::string& shown);

/* The same from `offset` on. */
void image_read_from(NativeFile file, uint64_t offset, const std::function<void(const unsigned char*, size_t)>& piece,
                     const std::string& shown);

/* Copies the file `path` to the current position; returns its length. */
uint64_t image_copy_file(NativeFile file, const std::string& path, const std::string& shown);

#endif
