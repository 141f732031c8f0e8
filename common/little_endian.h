/* ******************************************************************
 * little_endian.h — reading and writing the little-endian numbers of the
 * wire formats (section head, payload, marker, PE and ICO structures).
 *
 * Byte by byte, so neither the host's byte order nor the alignment of
 * the bytes matters. The caller keeps every read and write within its
 * buffer.
 * Header only: the launcher (no exceptions, no runtime beyond C) and the
 * packer both inline it.
 ****************************************************************** */
#ifndef TOLBEK_COMMON_LITTLE_ENDIAN_H
#define TOLBEK_COMMON_LITTLE_ENDIAN_H

#include <stdint.h>

/* The unsigned number in `count` bytes (0 to 8) at `bytes`, least
 * significant first. */
static inline uint64_t read_le(const unsigned char* bytes, int count)
{
    uint64_t value = 0;
    for (int i = count - 1; i >= 0; i--) value = (value << 8) | bytes[i];
    return value;
}

static inline uint16_t read_le16(const unsigned char* bytes) { return (uint16_t)read_le(bytes, 2); }
static inline uint32_t read_le32(const unsigned char* bytes) { return (uint32_t)read_le(bytes, 4); }
static inline uint64_t read_le64(const unsigned char* bytes) { return read_le(bytes, 8); }

/* Stores the `count` (0 to 8) low bytes of `value` at `bytes`, least
 * significant first. */
static inline void write_le(unsigned char* bytes, uint64_t value, int count)
{
    for (int i = 0; i < count; i++) bytes[i] = (unsigned char)(value >> (8 * i));
}

#endif
