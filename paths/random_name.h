/* ******************************************************************
 * random_name.h — the 11-character name behind the {RANDOM} token.
 *
 * Eight bytes from xorshift32 (13, 17, 5), encoded with the URL- and
 * filename-safe base64 alphabet, no padding: 11 code units.
 ****************************************************************** */
#ifndef TOLBEK_PATHS_RANDOM_NAME_H
#define TOLBEK_PATHS_RANDOM_NAME_H

#include <stdint.h>

/* Code units of a name, and with its terminator. */
#define RANDOM_NAME_LENGTH 11
#define RANDOM_NAME_CAPACITY (RANDOM_NAME_LENGTH + 1)

/* The name that `seed` gives (a seed of 0 counts as 1). Seed 1 gives
 * "IQHFT9HQGrI". */
void random_name_from_seed(uint32_t seed, wchar_t name[RANDOM_NAME_CAPACITY]);

/* A new name, seeded from the performance counter, the process id and the
 * address of the counter variable. */
void generate_random_name(wchar_t name[RANDOM_NAME_CAPACITY]);

/* Whether `text` is a name these functions can make: exactly
 * RANDOM_NAME_LENGTH characters of the alphabet, the last one of the
 * sixteen whose low two bits are 0 (it carries four bits and two zero
 * bits of padding). */
bool is_random_name(const wchar_t* text);

#endif
