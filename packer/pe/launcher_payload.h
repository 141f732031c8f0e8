/* ******************************************************************
 * launcher_payload.h — finds the payload inside a launcher executable.
 *
 * Reads only what the PE format fixes: the DOS header's pointer to the
 * PE signature, the file header's section count and optional-header size,
 * and the section table. The section named ".tolbek" (section.h) must
 * start with the marker; its length field then gives the blob. Every read
 * is checked against the file's size and the section's sizes, so a cut or
 * doctored file gives an error, never a read outside it.
 ****************************************************************** */
#ifndef TOLBEK_PACKER_PE_H
#define TOLBEK_PACKER_PE_H

#include <stdint.h>

/* Whether `data` starts like a Windows executable ("MZ"). */
bool looks_like_executable(const unsigned char* data, uint64_t size);

struct BlobPlace {
    uint64_t offset;  /* of the blob's first byte within the file */
    uint64_t length;
};

/* Locates the blob in the executable image `data` of `size` bytes.
 * Throws PackError when the file is not a PE image, has no payload
 * section, or the section's content does not fit. */
BlobPlace find_blob_in_executable(const unsigned char* data, uint64_t size);

#endif
