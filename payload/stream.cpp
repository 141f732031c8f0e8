/* ******************************************************************
 * stream.cpp — the payload stream reader.
 *
 * The output descriptor has two meanings. Between decoder calls `size` is
 * the window's fill level and `pos` the read position (pos <= size). For a
 * call, size = PAYLOAD_WINDOW_SIZE and pos = 0, so the decoder may fill the
 * whole window from its start; what it produced becomes the fill level.
 ****************************************************************** */
#include "payload/stream.h"

#include <stdlib.h>
#include <string.h>

#include <zstd.h>

#include "launcher/fatal.h"
#include "payload/layout.h"

/*-*******************************************************
 *  State
 *********************************************************/

static struct {
    const unsigned char* blob;     /* first byte of the blob */
    uint64_t blob_length;          /* L, fixed at build time */
    ZSTD_DCtx* context;
    ZSTD_inBuffer input;
    ZSTD_outBuffer output;         /* over the output window */
    bool frame_ended;              /* the last decoder call returned 0 */
} PayloadStream;

void payload_set_blob(const unsigned char* start, uint64_t length)
{
    PayloadStream.blob = start;
    PayloadStream.blob_length = length;
}

/*-*******************************************************
 *  Open / close
 *********************************************************/

void payload_open(void)
{
    /* The magic decides before any decoder call. A blob shorter than the
     * magic cannot hold it. */
    if (PayloadStream.blob_length < PAYLOAD_MAGIC_SIZE ||
        memcmp(PayloadStream.blob, PAYLOAD_MAGIC, PAYLOAD_MAGIC_SIZE) != 0) {
        fatal_header_missing();
    }
    void* window = malloc(PAYLOAD_WINDOW_SIZE);
    if (window == NULL) fatal_out_of_memory();
    PayloadStream.output.dst = window;
    PayloadStream.output.size = 0;
    PayloadStream.output.pos = 0;

    /* Default parameters: standard frame format, window log limit 27,
     * checksum verified when a frame carries one. */
    PayloadStream.context = ZSTD_createDCtx();
    if (PayloadStream.context == NULL) fatal_out_of_memory();

    PayloadStream.input.src = PayloadStream.blob + PAYLOAD_MAGIC_SIZE;
    PayloadStream.input.size = (size_t)(PayloadStream.blob_length - PAYLOAD_MAGIC_SIZE);
    PayloadStream.input.pos = 0;
}

void payload_close(void)
{
    ZSTD_freeDCtx(PayloadStream.context);
    PayloadStream.context = NULL;
    free(PayloadStream.output.dst);
    PayloadStream.output.dst = NULL;
}

/*-*******************************************************
 *  Read
 *********************************************************/

/* Refills the empty window with one decoder call. Returns whether the call
 * filled the whole window (the decoder may then hold more output even when
 * its input is used up). */
static bool refill_window(void)
{
    ZSTD_outBuffer* output = &PayloadStream.output;
    output->size = PAYLOAD_WINDOW_SIZE;
    output->pos = 0;
    size_t result = ZSTD_decompressStream(PayloadStream.context, output, &PayloadStream.input);
    bool full = output->pos == PAYLOAD_WINDOW_SIZE;
    if (ZSTD_isError(result)) fatal_decode_failure();
    /* 0: the frame is decoded, its checksum verified, all output flushed. */
    PayloadStream.frame_ended = result == 0;
    /* The produced bytes become the fill level; reading starts over. A call
     * may produce nothing; the caller then simply asks again. */
    output->size = output->pos;
    output->pos = 0;
    return full;
}

/* Reads up to this many bytes are copied without memcpy. */
static const uint64_t SHORT_READ_SIZE = 8;

/* The general case: a read that runs past the window's unread part,
 * refilling the window as often as needed. Kept out of line so the short
 * path of payload_read stays a leaf without register saves. */
__attribute__((noinline)) static void read_across_refills(unsigned char* target, uint64_t count)
{
    ZSTD_outBuffer* output = &PayloadStream.output;
    /* Belongs to this call alone: a window filled by an earlier read does
     * not count. */
    bool full = false;
    while (count > 0) {
        size_t unread = output->size - output->pos;
        if (unread > 0) {
            size_t take = count < unread ? (size_t)count : unread;
            memcpy(target, (const unsigned char*)output->dst + output->pos, take);
            output->pos += take;
            target += take;
            count -= take;
            continue;
        }
        if (PayloadStream.input.pos < PayloadStream.input.size || full) {
            full = refill_window();
            continue;
        }
        /* No input left and the decoder had nothing pending. */
        fatal_decode_failure();
    }
}

void payload_finish(void)
{
    ZSTD_outBuffer* output = &PayloadStream.output;
    /* The call that filled the window with the stream's last bytes may have
     * stopped before the frame's checksum: decode on, discarding. */
    bool full = output->size == PAYLOAD_WINDOW_SIZE;
    while (!PayloadStream.frame_ended) {
        if (PayloadStream.input.pos >= PayloadStream.input.size && !full) fatal_decode_failure();
        full = refill_window();
    }
    output->pos = output->size;
}

void payload_read(void* buffer, uint64_t count)
{
    ZSTD_outBuffer* output = &PayloadStream.output;
    /* Nearly every read (each 2-byte name unit, each size field, most
     * content pieces) lies inside what the window still holds: one copy
     * and no loop. Reading stays exact either way. */
    if (count <= output->size - output->pos) {
        const unsigned char* source = (const unsigned char*)output->dst + output->pos;
        output->pos += (size_t)count;
        if (count > SHORT_READ_SIZE) {
            memcpy(buffer, source, (size_t)count);
            return;
        }
        /* A name unit or a size field: copied in place, cheaper than a
         * call into the library. */
        unsigned char* target = (unsigned char*)buffer;
        for (uint64_t i = 0; i < count; i++) target[i] = source[i];
        return;
    }
    read_across_refills((unsigned char*)buffer, count);
}
