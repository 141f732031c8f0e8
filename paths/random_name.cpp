/* ******************************************************************
 * random_name.cpp — xorshift32 bytes in URL-safe base64.
 ****************************************************************** */
#include "paths/random_name.h"

#include <windows.h>

/* RFC 4648 section 5: safe in URLs and file names. */
static const wchar_t RANDOM_NAME_ALPHABET[] =
    L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

/* Marsaglia's xorshift32 with the shift triple 13, 17, 5. */
static uint32_t xorshift32(uint32_t x)
{
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

void random_name_from_seed(uint32_t seed, wchar_t name[RANDOM_NAME_CAPACITY])
{
    /* The state must never be 0: xorshift would stay there. */
    uint32_t x = seed != 0 ? seed : 1;
    /* Each state's low byte, six bits per character, the highest first;
     * `bits` holds the `held` bits not yet written at its low end. */
    uint32_t bits = 0;
    int held = 0;
    int n = 0;
    for (int i = 0; i < 8; i++) {
        x = xorshift32(x);
        bits = (bits << 8) | (x & 0xFF);
        for (held += 8; held >= 6; held -= 6) {
            name[n++] = RANDOM_NAME_ALPHABET[(bits >> (held - 6)) & 63];
        }
    }
    /* Four bits left: the last character, with two zero bits, no padding. */
    name[n++] = RANDOM_NAME_ALPHABET[(bits << (6 - held)) & 63];
    name[n] = L'\0';
}

static int alphabet_index(wchar_t c)
{
    for (int i = 0; i < 64; i++) {
        if (RANDOM_NAME_ALPHABET[i] == c) return i;
    }
    return -1;
}

bool is_random_name(const wchar_t* text)
{
    for (int i = 0; i < RANDOM_NAME_LENGTH; i++) {
        int index = alphabet_index(text[i]);
        if (index < 0) return false;
        if (i == RANDOM_NAME_LENGTH - 1 && (index & 3) != 0) return false;
    }
    return text[RANDOM_NAME_LENGTH] == L'\0';
}

void generate_random_name(wchar_t name[RANDOM_NAME_CAPACITY])
{
    LARGE_INTEGER counter;
    counter.QuadPart = 0;
    QueryPerformanceCounter(&counter);
    uint64_t c = (uint64_t)counter.QuadPart;
    uint64_t address = (uint64_t)(uintptr_t)&counter;
    uint32_t seed = (uint32_t)(c >> 32) ^ (uint32_t)c ^ (uint32_t)GetCurrentProcessId() ^
                    (uint32_t)(address >> 32) ^ (uint32_t)address;
    random_name_from_seed(seed, name);
}
