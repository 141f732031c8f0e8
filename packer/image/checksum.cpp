/* ******************************************************************
 * checksum.cpp — the PE header checksum.
 *
 * Ones' complement addition is associative, so the words are summed in 64
 * bits and folded once at the end: the same result as folding after each
 * word, at memory speed.
 ****************************************************************** */
#include "packer/image/checksum.h"

#include "common/little_endian.h"

/* Adds `size` bytes that lie outside the checksum field. */
static void add_bytes(PeChecksum* checksum, const unsigned char* data, size_t size)
{
    uint64_t sum = checksum->sum;
    if (size > 0 && checksum->position % 2 == 1) {
        sum += (uint64_t)data[0] << 8;
        data++;
        size--;
        checksum->position++;
    }
    size_t words = size / 2;
    for (size_t i = 0; i < words; i++) sum += read_le16(data + 2 * i);
    if (size % 2 == 1) sum += data[size - 1];
    checksum->position += size;
    checksum->sum = sum;
}

void checksum_feed(PeChecksum* checksum, const unsigned char* data, size_t size)
{
    uint64_t field_end = checksum->field_offset + 4;
    while (size > 0) {
        uint64_t at = checksum->position;
        size_t piece = size;
        if (at >= checksum->field_offset && at < field_end) {
            /* A byte of the field counts as 0. */
            piece = 1;
            checksum->position++;
        } else {
            if (at < checksum->field_offset && checksum->field_offset - at < piece) {
                piece = (size_t)(checksum->field_offset - at);
            }
            add_bytes(checksum, data, piece);
        }
        data += piece;
        size -= piece;
    }
}

uint32_t checksum_result(const PeChecksum* checksum)
{
    uint64_t sum = checksum->sum;
    while (sum > 0xFFFF) sum = (sum & 0xFFFF) + (sum >> 16);
    return (uint32_t)(sum + checksum->position);
}
