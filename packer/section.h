/* ******************************************************************
 * section.h — where a launcher carries its payload.
 *
 * The link puts the payload in a PE section of its own, ".tolbek", so
 * that `tolbek-pack list` can find it from the section table alone, with
 * no symbols (launchers are stripped). The section starts 16-aligned with
 *
 *   offset  size  field
 *   0       8     marker "TOLBEKPL"
 *   8       8     u64: blob length L   (symbol tolbek_payload_length)
 *   16      L     the blob             (symbol tolbek_payload_start)
 *
 * The explicit length is needed because the section's size is rounded up
 * by the assembler and the linker.
 ****************************************************************** */
#ifndef TOLBEK_PACKER_SECTION_H
#define TOLBEK_PACKER_SECTION_H

#define PACK_SECTION_NAME ".tolbek"
#define PACK_SECTION_MARKER "TOLBEKPL"
#define PACK_SECTION_MARKER_SIZE 8
/* Bytes before the blob: marker and length. */
#define PACK_SECTION_HEADER_SIZE 16

#endif
