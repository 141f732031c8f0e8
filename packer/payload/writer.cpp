/* ******************************************************************
 * writer.cpp — writes a blob.
 ****************************************************************** */
#include "packer/payload/writer.h"

#include <memory>

/* For ZSTD_getFrameProgression() alone, which the progress line needs to
 * tell input compressed from input merely buffered. The library exports
 * it; its result structure has been the same since zstd 1.3. */
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include "packer/payload/entry_stream.h"
#include "packer/platform/processors.h"
#include "packer/support/error.h"
#include "payload/layout.h"

/*-*******************************************************
 *  Output file
 *********************************************************/

static void write_all(const BlobTarget& target, const void* data, size_t size)
{
    native_write_all(target.file, data, size, target.shown);
}

/* Stores `value` little-endian in 8 bytes. */
static void put_u64(unsigned char* out, uint64_t value)
{
    for (int i = 0; i < 8; i++) out[i] = (unsigned char)(value >> (8 * i));
}

/*-*******************************************************
 *  Frame
 *********************************************************/

struct Frame {
    const BlobTarget* target;
    ZSTD_CCtx* context;
    Progress* progress;
    std::vector<unsigned char> output; /* one compressor output piece */
    uint64_t size;                     /* frame bytes written so far */
};

/* Throws when `result` is a zstd error code. */
static void check_zstd(size_t result, const char* what)
{
    if (ZSTD_isError(result)) throw PackError(std::string("zstd: ") + what + ": " + ZSTD_getErrorName(result));
}

/* Bytes of the entry stream of `entries`, end marker included. */
static uint64_t stream_length(const std::vector<Entry>& entries)
{
    const uint64_t unit = 2;
    uint64_t length = unit; /* the end marker: an empty name */
    for (const Entry& entry : entries) {
        length += (entry.name.size() + 1) * unit + PAYLOAD_SIZE_FIELD_BYTES + entry.size;
    }
    return length;
}

/* Sets every frame parameter the layout and reproducibility need, for a
 * stream of `length` bytes. */
static void frame_configure(ZSTD_CCtx* context, const CompressionSettings& settings, uint64_t length)
{
    check_zstd(ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, settings.level), "level");
    check_zstd(ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, PAYLOAD_WINDOW_LOG), "window");
    check_zstd(ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, 0), "content size flag");
    /* A content checksum: the launcher's decoder verifies it, so a payload
     * damaged on its way to the user (a raw block, a literal section) ends
     * in "couldn't decode" instead of an application built from wrong
     * bytes. It costs four bytes, and on extraction an XXH64 pass over
     * the content that the decoder makes only because the frame asks for
     * it (its measured share: docs/performance.md). */
    check_zstd(ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1), "checksum flag");
    check_zstd(ZSTD_CCtx_setParameter(context, ZSTD_c_dictIDFlag, 0), "dictionary flag");
    /* A stream shorter than one job is a single job for the workers, and
     * they compress a job only once it is full or the input has ended: the
     * whole stream would be read before its first byte is compressed. This
     * thread compresses it instead, block by block as the reader thread
     * hands the pieces over, while that thread reads on. The bytes are the
     * workers' single job's (writer_test compares the two). At exactly one
     * job's length the workers would end with a second, empty job. */
    if (length < settings.job_size) return;
    /* A library without threads refuses workers; it then compresses in
     * the caller's thread (see the banner of writer.h). */
    if (ZSTD_isError(ZSTD_CCtx_setParameter(context, ZSTD_c_nbWorkers, settings.threads))) return;
    check_zstd(ZSTD_CCtx_setParameter(context, ZSTD_c_jobSize, (int)settings.job_size), "job size");
}

/* Runs the compressor over `input` (possibly empty) with `directive`;
 * writes all output produced. Returns zstd's result of the last call. */
static size_t frame_run(Frame* frame, ZSTD_inBuffer* input, ZSTD_EndDirective directive)
{
    ZSTD_outBuffer out = {frame->output.data(), frame->output.size(), 0};
    size_t result = ZSTD_compressStream2(frame->context, &out, input, directive);
    check_zstd(result, "compression");
    write_all(*frame->target, out.dst, out.pos);
    frame->size += out.pos;
    ZSTD_frameProgression done = ZSTD_getFrameProgression(frame->context);
    progress_update(frame->progress, done.consumed, done.produced);
    return result;
}

/* Feeds one piece of the entry stream into the frame. The frame's bytes
 * do not depend on how its input is cut into pieces. */
static void frame_put(Frame* frame, const StreamPiece& piece)
{
    ZSTD_inBuffer input = {piece.bytes.data(), piece.size, 0};
    while (input.pos < input.size) frame_run(frame, &input, ZSTD_e_continue);
    for (uint64_t end : piece.file_ends) progress_file_fed(frame->progress, end);
}

/* Flushes everything and writes the frame's end. */
static void frame_end(Frame* frame)
{
    ZSTD_inBuffer input = {NULL, 0, 0};
    while (frame_run(frame, &input, ZSTD_e_end) != 0) {}
}

/* Feeds the whole entry stream of `entries`, read ahead on its own
 * thread, into the frame. */
static void frame_put_entries(Frame* frame, const std::vector<Entry>& entries)
{
    EntryStream stream;
    entry_stream_start(&stream, entries);
    try {
        StreamPiece piece;
        while (entry_stream_take(&stream, &piece)) {
            frame_put(frame, piece);
            entry_stream_give_back(&stream, std::move(piece));
        }
    } catch (...) {
        entry_stream_stop(&stream);
        throw;
    }
    entry_stream_stop(&stream);
}

/*-*******************************************************
 *  Blob
 *********************************************************/

uint64_t write_blob(const BlobTarget& target, const std::vector<Entry>& entries,
                    const CompressionSettings& settings, Progress* progress)
{
    std::unique_ptr<ZSTD_CCtx, size_t (*)(ZSTD_CCtx*)> context(ZSTD_createCCtx(), ZSTD_freeCCtx);
    if (!context) throw PackError("out of memory");
    frame_configure(context.get(), settings, stream_length(entries));
    Frame frame{&target, context.get(), progress, std::vector<unsigned char>(ZSTD_CStreamOutSize()), 0};

    write_all(target, PAYLOAD_MAGIC, PAYLOAD_MAGIC_SIZE);
    frame_put_entries(&frame, entries);
    frame_end(&frame);

    unsigned char tail[PAYLOAD_FILLER_SIZE + PAYLOAD_TRAILER_SIZE] = {0};
    put_u64(tail + PAYLOAD_FILLER_SIZE, PAYLOAD_MAGIC_SIZE + frame.size + PAYLOAD_FILLER_SIZE);
    write_all(target, tail, sizeof(tail));
    return frame.size + PAYLOAD_OVERHEAD;
}

int default_thread_count(void)
{
    int count = usable_processor_count();
    ZSTD_bounds bounds = ZSTD_cParam_getBounds(ZSTD_c_nbWorkers);
    if (!ZSTD_isError(bounds.error) && count > bounds.upperBound) count = bounds.upperBound;
    return count > 0 ? count : 1;
}
