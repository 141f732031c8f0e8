/* ******************************************************************
 * payload_identity.h — the identity of a payload: what a launcher with a
 * kept extraction folder compares with the folder's marker.
 *
 * XXH64 (seed 0) of the blob's bytes, and the blob's length. The hash is
 * zstd's own XXH64 (xxhash.h of the zstd source, compiled into the zstd
 * library both packers link). The packer computes it once; the launcher
 * never hashes at start.
 ****************************************************************** */
#ifndef TOLBEK_PACKER_PAYLOAD_IDENTITY_H
#define TOLBEK_PACKER_PAYLOAD_IDENTITY_H

#include <stddef.h>
#include <stdint.h>

#define XXH_STATIC_LINKING_ONLY
#include "xxhash.h"

struct PayloadHash {
    XXH64_state_t state;
};

void payload_hash_start(PayloadHash* hash);
void payload_hash_feed(PayloadHash* hash, const unsigned char* data, size_t size);
uint64_t payload_hash_result(const PayloadHash* hash);

/* The hash of `size` bytes at `data` in one call. */
uint64_t payload_hash(const unsigned char* data, size_t size);

#endif
