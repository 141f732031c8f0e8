/* ******************************************************************
 * payload_identity.cpp — the payload's hash, zstd's XXH64 with seed 0.
 ****************************************************************** */
#include "packer/image/payload_identity.h"

void payload_hash_start(PayloadHash* hash)
{
    XXH64_reset(&hash->state, 0);
}

void payload_hash_feed(PayloadHash* hash, const unsigned char* data, size_t size)
{
    /* XXH64_update refuses a NULL input only when it has a length. */
    if (size > 0) XXH64_update(&hash->state, data, size);
}

uint64_t payload_hash_result(const PayloadHash* hash)
{
    return XXH64_digest(&hash->state);
}

uint64_t payload_hash(const unsigned char* data, size_t size)
{
    return XXH64(size > 0 ? data : (const unsigned char*)"", size, 0);
}
