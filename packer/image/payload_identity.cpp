/* ******************************************************************
 * payload_identity.cpp — the payload's hash.
 ****************************************************************** */
#include "packer/image/payload_identity.h"

#include <string.h>

static const uint64_t PRIME1 = 0x9E3779B185EBCA87ull;
static const uint64_t PRIME2 = 0xC2B2AE3D27D4EB4Full;
static const uint64_t PRIME3 = 0x165667B19E3779F9ull;
static const uint64_t PRIME4 = 0x85EBCA77C2B2AE63ull;
static const uint64_t PRIME5 = 0x27D4EB2F165667C5ull;

static uint64_t rotl(uint64_t value, int bits)
{
    return (value << bits) | (value >> (64 - bits));
}

static uint64_t read64(const unsigned char* p)
{
    uint64_t value = 0;
    for (int i = 7; i >= 0; i--) value = (value << 8) | p[i];
    return value;
}

static uint32_t read32(const unsigned char* p)
{
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

static uint64_t round_in(uint64_t lane, uint64_t input)
{
    lane += input * PRIME2;
    return rotl(lane, 31) * PRIME1;
}

static uint64_t merge(uint64_t acc, uint64_t lane)
{
    acc ^= round_in(0, lane);
    return acc * PRIME1 + PRIME4;
}

static void consume_stripe(PayloadHash* hash, const unsigned char* stripe)
{
    for (int i = 0; i < 4; i++) hash->lanes[i] = round_in(hash->lanes[i], read64(stripe + 8 * i));
}

void payload_hash_start(PayloadHash* hash)
{
    hash->lanes[0] = PRIME1 + PRIME2;
    hash->lanes[1] = PRIME2;
    hash->lanes[2] = 0;
    hash->lanes[3] = 0 - PRIME1;
    hash->stripe_length = 0;
    hash->total = 0;
}

void payload_hash_feed(PayloadHash* hash, const unsigned char* data, size_t size)
{
    hash->total += size;
    if (hash->stripe_length > 0) {
        size_t take = 32 - hash->stripe_length < size ? 32 - hash->stripe_length : size;
        memcpy(hash->stripe + hash->stripe_length, data, take);
        hash->stripe_length += take;
        data += take;
        size -= take;
        if (hash->stripe_length < 32) return;
        consume_stripe(hash, hash->stripe);
        hash->stripe_length = 0;
    }
    while (size >= 32) {
        consume_stripe(hash, data);
        data += 32;
        size -= 32;
    }
    memcpy(hash->stripe, data, size);
    hash->stripe_length = size;
}

uint64_t payload_hash_result(const PayloadHash* hash)
{
    uint64_t acc;
    if (hash->total >= 32) {
        const uint64_t* v = hash->lanes;
        acc = rotl(v[0], 1) + rotl(v[1], 7) + rotl(v[2], 12) + rotl(v[3], 18);
        for (int i = 0; i < 4; i++) acc = merge(acc, v[i]);
    } else {
        acc = PRIME5;
    }
    acc += hash->total;
    const unsigned char* p = hash->stripe;
    size_t left = hash->stripe_length;
    for (; left >= 8; p += 8, left -= 8) acc = rotl(acc ^ round_in(0, read64(p)), 27) * PRIME1 + PRIME4;
    if (left >= 4) {
        acc = rotl(acc ^ ((uint64_t)read32(p) * PRIME1), 23) * PRIME2 + PRIME3;
        p += 4;
        left -= 4;
    }
    for (; left > 0; p++, left--) acc = rotl(acc ^ (*p * PRIME5), 11) * PRIME1;
    acc ^= acc >> 33;
    acc *= PRIME2;
    acc ^= acc >> 29;
    acc *= PRIME3;
    acc ^= acc >> 32;
    return acc;
}

uint64_t payload_hash(const unsigned char* data, size_t size)
{
    PayloadHash hash;
    payload_hash_start(&hash);
    payload_hash_feed(&hash, data, size);
    return payload_hash_result(&hash);
}
