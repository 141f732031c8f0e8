/* ******************************************************************
 * stream.h — the payload stream reader.
 *
 * Turns the compressed blob into the entry stream on demand, in exact
 * amounts, through 131072-byte output windows: one, and from the second
 * window on two more, which a second thread fills ahead of the reader where
 * the platform gives one (see stream.cpp). Memory is fixed whatever the
 * payload's size: the windows, the decompression context and the decoder's
 * own buffers for the frame's window.
 *
 * Free of Windows headers: it needs only zstd and the reporting operations
 * of common/fatal.h, so it also builds natively (packer `list`, fuzzers).
 ****************************************************************** */
#ifndef TOLBEK_PAYLOAD_STREAM_H
#define TOLBEK_PAYLOAD_STREAM_H

#include <stdint.h>

/* Size of the output window in bytes. */
#define PAYLOAD_WINDOW_SIZE 131072

/* Sets the blob that payload_open() will read: its first byte and its
 * fixed length. The reading position is its start. */
void payload_set_blob(const unsigned char* start, uint64_t length);

/* Checks the magic "VRX" (fatal_header_missing when it differs; no decoder
 * call is made), allocates the window and creates the decompression context
 * with default parameters (fatal_out_of_memory when either fails) and sets
 * up the input over the rest of the blob. Once per process. */
void payload_open(void);

/* Copies exactly `count` further bytes of the entry stream to `buffer`.
 * fatal_decode_failure when the decoder reports an error or can give no
 * more bytes. A count of 0 returns at once. */
void payload_read(void* buffer, uint64_t count);

/* Decodes the rest of the frame, whatever the entry stream left unread,
 * and throws it away, until the decoder reports the frame's end: a frame
 * that carries a checksum has then had it verified, also when the stream's
 * last byte filled the window exactly and no decoder call followed.
 * fatal_decode_failure as payload_read. Nothing can be read afterwards. */
void payload_finish(void);

/* Ends the decoding thread, if any, and releases the context, then the
 * windows. */
void payload_close(void);

#endif
