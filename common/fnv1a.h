/* ******************************************************************
 * fnv1a.h — FNV-1a, 64 bits: the hash of a kept folder's file list (its
 * marker, common/marker.h) and of names kept in memory.
 *
 * Not a defence against a chosen collision: the marker's list hash finds
 * damage and edits by accident; its owner could write any marker anyway.
 * Header only, shared by the launcher, the packer and the tests.
 ****************************************************************** */
#ifndef TOLBEK_COMMON_FNV1A_H
#define TOLBEK_COMMON_FNV1A_H

#include <stddef.h>
#include <stdint.h>

/* The offset basis: the hash of no bytes, and where a hash starts. */
#define FNV1A64_START 0xCBF29CE484222325ull
#define FNV1A64_PRIME 0x100000001B3ull

/* The hash of `size` bytes, going on from `hash` (FNV1A64_START for a
 * new one): hashing a run in pieces gives the hash of the whole run. */
static inline uint64_t fnv1a64(uint64_t hash, const void* bytes, size_t size)
{
    const unsigned char* at = (const unsigned char*)bytes;
    for (size_t i = 0; i < size; i++) hash = (hash ^ at[i]) * FNV1A64_PRIME;
    return hash;
}

#endif
