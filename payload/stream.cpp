/* ******************************************************************
 * stream.cpp — the payload stream reader.
 *
 * The output descriptor has two meanings. Between decoder calls `size` is
 * the window's fill level and `pos` the read position (pos <= size). For a
 * call, size = PAYLOAD_WINDOW_SIZE and pos = 0, so the decoder may fill the
 * whole window from its start; what it produced becomes the fill level.
 *
 * The reading thread takes each window decoded ahead (stream.h) with its
 * call's report (DecodedWindow) and applies the very rules it applies to a
 * window it decoded itself, in the same order: a failure surfaces where the
 * on-demand reader would have met it, never earlier, and no byte of a
 * failed call is read. The decoding thread only ever decodes; every report
 * is the reading thread's.
 ****************************************************************** */
#include "payload/stream.h"

#include <stdlib.h>
#include <string.h>

#include <zstd.h>

#include "common/fatal.h"
#include "payload/decode_thread.h"
#include "common/payload_layout.h"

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
    bool input_left;               /* the last decoder call left input unread */
    uint32_t refills;              /* windows decoded on the reading thread */
} PayloadStream;

/* A window as one decoder call left it. */
struct DecodedWindow {
    unsigned char* bytes;
    size_t size;      /* bytes produced */
    bool full;        /* the call filled the whole window */
    bool frame_ended; /* the call returned 0 */
    bool input_left;  /* input was left after the call */
    bool failed;      /* the call reported an error: its bytes are not read */
};

/* Decoded windows the decoding thread may hold ready for the reader. */
#define WINDOWS_AHEAD 2

/* Shared by both threads, under decode_lock(), once `running`. */
static struct {
    bool running;  /* the decoding thread owns the context and the input */
    bool stop;     /* the reader wants no more windows */
    bool finished; /* the decoding thread makes no more windows */
    DecodedWindow ready[WINDOWS_AHEAD]; /* in stream order from `first` */
    size_t first;
    size_t count;
    unsigned char* empty[WINDOWS_AHEAD]; /* windows free for decoding */
    size_t empty_count;
} DecodeAhead;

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
    PayloadStream.input_left = PayloadStream.input.size > 0;
    PayloadStream.frame_ended = false;
    PayloadStream.refills = 0;
    memset(&DecodeAhead, 0, sizeof(DecodeAhead));
}

/* Frees the decoding thread's windows, ready or empty, and forgets them. */
static void free_windows_ahead(void)
{
    for (size_t i = 0; i < DecodeAhead.count; i++) free(DecodeAhead.ready[(DecodeAhead.first + i) % WINDOWS_AHEAD].bytes);
    for (size_t i = 0; i < DecodeAhead.empty_count; i++) free(DecodeAhead.empty[i]);
    memset(&DecodeAhead, 0, sizeof(DecodeAhead));
}

/* Ends the decoding thread, wherever it is, and frees its windows. */
static void stop_decoding_ahead(void)
{
    if (!DecodeAhead.running) return;
    decode_lock();
    DecodeAhead.stop = true;
    decode_signal();
    decode_unlock();
    decode_thread_join();
    free_windows_ahead();
}

void payload_close(void)
{
    stop_decoding_ahead();
    ZSTD_freeDCtx(PayloadStream.context);
    PayloadStream.context = NULL;
    free(PayloadStream.output.dst);
    PayloadStream.output.dst = NULL;
}

/*-*******************************************************
 *  Read
 *********************************************************/

/* One decoder call into `bytes`, from the window's start. */
static DecodedWindow decode_window(unsigned char* bytes)
{
    ZSTD_outBuffer output = {bytes, PAYLOAD_WINDOW_SIZE, 0};
    size_t result = ZSTD_decompressStream(PayloadStream.context, &output, &PayloadStream.input);
    DecodedWindow decoded;
    decoded.bytes = bytes;
    decoded.size = output.pos;
    decoded.full = output.pos == PAYLOAD_WINDOW_SIZE;
    decoded.failed = ZSTD_isError(result) != 0;
    /* 0: the frame is decoded, its checksum verified, all output flushed. */
    decoded.frame_ended = !decoded.failed && result == 0;
    decoded.input_left = PayloadStream.input.pos < PayloadStream.input.size;
    return decoded;
}

/* The decoding thread: fills empty windows in stream order until the
 * reader stops it, a call fails, or the on-demand reader would make no
 * further call (no input left and the last window not full). */
static void decode_ahead(void)
{
    decode_lock();
    for (;;) {
        while (!DecodeAhead.stop && DecodeAhead.empty_count == 0) decode_wait();
        if (DecodeAhead.stop) break;
        unsigned char* bytes = DecodeAhead.empty[--DecodeAhead.empty_count];
        decode_unlock();
        DecodedWindow decoded = decode_window(bytes);
        decode_lock();
        DecodeAhead.ready[(DecodeAhead.first + DecodeAhead.count) % WINDOWS_AHEAD] = decoded;
        DecodeAhead.count++;
        decode_signal();
        if (decoded.failed || (!decoded.input_left && !decoded.full)) break;
    }
    DecodeAhead.finished = true;
    decode_signal();
    decode_unlock();
}

/* Hands the context and the input to a decoding thread with windows of
 * its own; false (and nothing changed) when either cannot be had. */
static bool start_decoding_ahead(void)
{
    for (size_t i = 0; i < WINDOWS_AHEAD; i++) {
        unsigned char* bytes = (unsigned char*)malloc(PAYLOAD_WINDOW_SIZE);
        if (bytes == NULL) break;
        DecodeAhead.empty[DecodeAhead.empty_count++] = bytes;
    }
    if (DecodeAhead.empty_count == WINDOWS_AHEAD) {
        DecodeAhead.running = true;
        if (decode_thread_start(decode_ahead)) return true;
    }
    free_windows_ahead();
    return false;
}

/* Makes `decoded` the window being read, with its call's report. */
static bool use_window(const DecodedWindow* decoded)
{
    if (decoded->failed) fatal_decode_failure();
    ZSTD_outBuffer* output = &PayloadStream.output;
    output->dst = decoded->bytes;
    /* A call may produce nothing; the caller then simply asks again. */
    output->size = decoded->size;
    output->pos = 0;
    PayloadStream.frame_ended = decoded->frame_ended;
    PayloadStream.input_left = decoded->input_left;
    return decoded->full;
}

/* The decoding thread's next window, in exchange for the one just read. */
static bool take_decoded_window(void)
{
    decode_lock();
    while (DecodeAhead.count == 0 && !DecodeAhead.finished) decode_wait();
    if (DecodeAhead.count == 0) {
        decode_unlock();
        fatal_decode_failure();
    }
    DecodedWindow decoded = DecodeAhead.ready[DecodeAhead.first];
    DecodeAhead.first = (DecodeAhead.first + 1) % WINDOWS_AHEAD;
    DecodeAhead.count--;
    DecodeAhead.empty[DecodeAhead.empty_count++] = (unsigned char*)PayloadStream.output.dst;
    decode_signal();
    decode_unlock();
    return use_window(&decoded);
}

/* Refills the empty window with the next decoder call's output. Returns
 * whether the call filled the whole window (the decoder may then hold more
 * output even when its input is used up). */
static bool refill_window(void)
{
    /* Tried once, at the second window: where no thread can be had every
     * window is decoded here, without paying for another try. */
    if (!DecodeAhead.running && PayloadStream.refills == 1) start_decoding_ahead();
    if (DecodeAhead.running) return take_decoded_window();
    PayloadStream.refills++;
    DecodedWindow decoded = decode_window((unsigned char*)PayloadStream.output.dst);
    return use_window(&decoded);
}

/* Reads up to this many bytes (a name unit, a size field) are copied in
 * place, cheaper than a call into the library. */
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
        if (PayloadStream.input_left || full) {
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
    bool full = output->size == PAYLOAD_WINDOW_SIZE;
    while (!PayloadStream.frame_ended) {
        if (!PayloadStream.input_left && !full) fatal_decode_failure();
        full = refill_window();
    }
    output->pos = output->size;
    stop_decoding_ahead();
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
        unsigned char* target = (unsigned char*)buffer;
        for (uint64_t i = 0; i < count; i++) target[i] = source[i];
        return;
    }
    read_across_refills((unsigned char*)buffer, count);
}
