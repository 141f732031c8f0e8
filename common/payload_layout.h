/* ******************************************************************
 * payload_layout.h — the byte layout of the attached payload.
 *
 * Shared by the launcher (which reads it) and the packer (which writes it).
 * All integers are little-endian.
 *
 * Outer layer, the blob of fixed length L = F + 13:
 *
 *   offset  size  field
 *   0       3     magic "VRX"
 *   3       F     one Zstandard frame; its content is the entry stream
 *   3+F     2     filler, two zero bytes
 *   5+F     8     trailer: u64, the number of bytes before it (5 + F)
 *
 * The launcher reads the magic and the frame only. The filler and trailer
 * lie inside the decoder's input behind the frame, so while a well-formed
 * frame is decoded, input always remains.
 *
 * Frame as the packer writes it: Window_Descriptor 0x88 (window log 27,
 * 128 MiB), no content size, a content checksum (so damage is detected),
 * no dictionary, Single_Segment 0.
 * The launcher accepts any frame whose window is at most 2^27 + 1 bytes.
 *
 * Entry stream: records, then an end marker; no header, no alignment.
 *
 *   name     2*(n+1)  n UTF-16LE code units (none 0), then a 0 code unit
 *   size     8        u64: content bytes
 *   content  size     the file's bytes
 *
 * The end marker is an empty name: one 0 code unit, no size after it.
 * Names are paths relative to the extraction directory, components split
 * by backslashes, 1 to 1023 code units; the first entry is the application
 * DLL, directly in the extraction directory.
 ****************************************************************** */
#ifndef TOLBEK_COMMON_PAYLOAD_LAYOUT_H
#define TOLBEK_COMMON_PAYLOAD_LAYOUT_H

#include <stdint.h>

#define PAYLOAD_MAGIC "VRX"
#define PAYLOAD_MAGIC_SIZE 3
#define PAYLOAD_FILLER_SIZE 2
#define PAYLOAD_TRAILER_SIZE 8
/* Bytes of a blob that are not the frame: magic, filler, trailer. */
#define PAYLOAD_OVERHEAD (PAYLOAD_MAGIC_SIZE + PAYLOAD_FILLER_SIZE + PAYLOAD_TRAILER_SIZE)

/* Entry stream. */
#define PAYLOAD_NAME_TERMINATOR 0
#define PAYLOAD_SIZE_FIELD_BYTES 8
#define PAYLOAD_NAME_MAX_CODE_UNITS 1023

/* Frame properties the packer writes. */
#define PAYLOAD_WINDOW_LOG 27
#define PAYLOAD_WINDOW_DESCRIPTOR 0x88

#endif
