/* ******************************************************************
 * checksum.h — the PE header checksum.
 *
 * The sum of the file's 16-bit little-endian words in ones' complement
 * (carries folded back in), the checksum field itself counted as 0, plus
 * the file's length. Fed in pieces of any size, in file order.
 ****************************************************************** */
#ifndef TOLBEK_PACKER_IMAGE_CHECKSUM_H
#define TOLBEK_PACKER_IMAGE_CHECKSUM_H

#include <stddef.h>
#include <stdint.h>

struct PeChecksum {
    uint64_t field_offset;  /* of the 4-byte checksum field in the file */
    uint64_t position = 0;  /* bytes fed so far */
    uint64_t sum = 0;       /* words added, folded only at the end */
};

void checksum_feed(PeChecksum* checksum, const unsigned char* data, size_t size);

/* The checksum of all bytes fed; the file's length is what was fed. */
uint32_t checksum_result(const PeChecksum* checksum);

#endif
