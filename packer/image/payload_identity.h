/* ******************************************************************
 * payload_identity.h — the identity of a payload: what a launcher with a
 * persistent extraction folder compares with the folder's marker.
 *
 * A 64-bit hash of the blob's bytes (four lanes of multiply-rotate
 * rounds, the XXH64 construction with seed 0) and the blob's length. The
 * packer computes it once; the launcher never hashes at start.
 ****************************************************************** */
#ifndef TOLBEK_PACKER_PAYLOAD_IDENTITY_H
#define TOLBEK_PACKER_PAYLOAD_IDENTITY_H

#include <stddef.h>
#include <stdint.h>

struct PayloadHash {
    uint64_t lanes[4];
    unsigned char stripe[32]; /* bytes not yet folded into the lanes */
    size_t stripe_length;
    uint64_t total;
};

void payload_hash_start(PayloadHash* hash);
void payload_hash_feed(PayloadHash* hash, const unsigned char* data, size_t size);
uint64_t payload_hash_result(const PayloadHash* hash);

/* The hash of `size` bytes at `data` in one call. */
uint64_t payload_hash(const unsigned char* data, size_t size);

#endif
