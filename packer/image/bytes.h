/* ******************************************************************
 * bytes.h — little-endian numbers in byte strings, the only encoding the
 * PE format and the launcher's section use.
 ****************************************************************** */
#ifndef TOLBEK_PACKER_IMAGE_BYTES_H
#define TOLBEK_PACKER_IMAGE_BYTES_H

#include <stdint.h>

#include <string>

#include "common/little_endian.h"

/* Appends the `count` low bytes of `value`. */
inline void append_le(std::string& out, uint64_t value, int count)
{
    unsigned char bytes[8];
    write_le(bytes, value, count);
    out.append(reinterpret_cast<const char*>(bytes), (size_t)count);
}

/* Overwrites the `count` bytes at `offset` (which must lie inside). */
inline void put_le(std::string& out, size_t offset, uint64_t value, int count)
{
    write_le(reinterpret_cast<unsigned char*>(&out[offset]), value, count);
}

/* The `count`-byte number at `offset` (which must lie inside). */
inline uint64_t get_le(const std::string& bytes, size_t offset, int count)
{
    return read_le(reinterpret_cast<const unsigned char*>(bytes.data()) + offset, count);
}

/* Appends the UTF-16LE units of `text`. */
inline void append_utf16(std::string& out, const std::u16string& text)
{
    for (char16_t unit : text) append_le(out, unit, 2);
}

/* Appends zeros up to the next multiple of `alignment`. */
inline void pad_to(std::string& out, size_t alignment)
{
    while (out.size() % alignment != 0) out += '\0';
}

/* `value` rounded up to a multiple of `alignment` (a power of two). */
inline uint64_t align_up(uint64_t value, uint64_t alignment)
{
    return (value + alignment - 1) & ~(alignment - 1);
}

#endif
