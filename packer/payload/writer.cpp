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
#include "common/little_endian.h"
#include "common/payload_layout.h"

/*-*******************************************************
 *  Output file
 *********************************************************/

static void write_all(const BlobTarget& target, const void* data, size_t size)
{
    native_write_all(target.file, data, size, target.shown);
}

/*-*******************************************************
 *  Frame
 *********************************************************/

struct Frame {
    const BlobTarget* target;
    ZSTD_CCtx* context;
    Progress* progress;
    std::vector<unsigned char> output; /* one compressor output piece */
    uint64_t size;                     /* frame bytes made so far */
    bool one_job;                      /* compressed by this thread, as one job */
    bool small_files_helper;           /* small files get a second reader */
    uint64_t job_size;
    size_t held_output_limit;
    bool holding;                      /* output goes to `held`, not yet to the target */
    std::vector<unsigned char> held;
};

/* Where one pass of the frame over a feed stands. */
enum AttemptEnd {
    ATTEMPT_GOES_ON,         /* nothing stops it (at the stream's end: all of it is in) */
    ATTEMPT_WRITTEN,         /* the blob is written */
    ATTEMPT_NEEDS_WORKERS,   /* started as one job, the stream outgrew it */
    ATTEMPT_ENTRIES_CHANGED, /* the final entries are not those found */
};

/* Throws when `result` is a zstd error code. */
static void check_zstd(size_t result, const char* what)
{
    if (ZSTD_isError(result)) throw PackError(std::string("zstd: ") + what + ": " + ZSTD_getErrorName(result));
}

/* Sets every frame parameter the layout and reproducibility need, and
 * the workers unless the stream is `one_job`. */
static void frame_configure(ZSTD_CCtx* context, const CompressionSettings& settings, bool one_job)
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
    if (one_job) return;
    /* A library without threads refuses workers; it then compresses in
     * the caller's thread (see the banner of writer.h). */
    if (ZSTD_isError(ZSTD_CCtx_setParameter(context, ZSTD_c_nbWorkers, settings.threads))) return;
    check_zstd(ZSTD_CCtx_setParameter(context, ZSTD_c_jobSize, (int)settings.job_size), "job size");
}

/* Runs the compressor over `input` (possibly empty) with `directive`;
 * writes or holds all output produced. Returns zstd's result. */
static size_t frame_run(Frame* frame, ZSTD_inBuffer* input, ZSTD_EndDirective directive)
{
    ZSTD_outBuffer out = {frame->output.data(), frame->output.size(), 0};
    size_t result = ZSTD_compressStream2(frame->context, &out, input, directive);
    check_zstd(result, "compression");
    const unsigned char* made = frame->output.data();
    /* The blob so far and its filler and trailer must fit. */
    if (PAYLOAD_OVERHEAD + frame->size + out.pos > frame->target->room) throw PackError(frame->target->refusal);
    if (frame->holding) {
        frame->held.insert(frame->held.end(), made, made + out.pos);
    } else {
        write_all(*frame->target, made, out.pos);
    }
    frame->size += out.pos;
    ZSTD_frameProgression done = ZSTD_getFrameProgression(frame->context);
    progress_update(frame->progress, done.consumed, done.produced);
    return result;
}

/* Feeds one piece of the entry stream into the frame. The frame's bytes
 * do not depend on how its input is cut into pieces. */
static void frame_put(Frame* frame, const StreamPiece& piece)
{
    ZSTD_inBuffer input = {piece.bytes.get(), piece.size, 0};
    while (input.pos < input.size) frame_run(frame, &input, ZSTD_e_continue);
    for (uint64_t end : piece.file_ends) progress_file_fed(frame->progress, end);
}

/* Flushes everything and writes the frame's end. */
static void frame_end(Frame* frame)
{
    ZSTD_inBuffer input = {NULL, 0, 0};
    while (frame_run(frame, &input, ZSTD_e_end) != 0) {}
}

/* Writes the magic, then the frame's held output, and writes from now
 * on straight to the target. */
static void frame_release(Frame* frame)
{
    write_all(*frame->target, PAYLOAD_MAGIC, PAYLOAD_MAGIC_SIZE);
    write_all(*frame->target, frame->held.data(), frame->held.size());
    frame->held = std::vector<unsigned char>();
    frame->holding = false;
}

/* Whether the frame may go on over the entries found so far: not when
 * it is one job and the stream found has outgrown a job. */
static AttemptEnd frame_fits(const Frame* frame, const FeedTotals& found)
{
    return frame->one_job && found.stream >= frame->job_size ? ATTEMPT_NEEDS_WORKERS : ATTEMPT_GOES_ON;
}

/* For a frame that holds its output: once the feed's verdict is in (at
 * once when `wait`, or when the held output has grown too large),
 * releases the output if the entries found are the final ones and the
 * frame fits them; otherwise tells why the attempt must end. Rethrows the
 * verdict's failure. */
static AttemptEnd frame_settle(Frame* frame, EntryFeed* feed, bool wait)
{
    if (!frame->holding) return ATTEMPT_GOES_ON;
    bool held_too_much = frame->held.size() >= frame->held_output_limit;
    if (!wait && !held_too_much && !entry_feed_totals(feed).decided) return ATTEMPT_GOES_ON;
    if (!entry_feed_final_is_found(feed)) return ATTEMPT_ENTRIES_CHANGED;
    AttemptEnd fits = frame_fits(frame, entry_feed_totals(feed));
    if (fits == ATTEMPT_GOES_ON) frame_release(frame);
    return fits;
}

/*-*******************************************************
 *  Attempts
 *********************************************************/

/* Feeds the entry stream of the feed into the frame; ATTEMPT_GOES_ON when
 * all of it is in and the feed's entries are final. */
static AttemptEnd frame_put_entries(Frame* frame, EntryFeed* feed)
{
    EntryStream stream;
    /* Workers compress a job only once it is full: until then reading is
     * all that happens, and two threads read many small files faster. A
     * stream compressed here as one job is read while it is compressed;
     * one reader keeps ahead, and a second would only take the processor
     * from the compressing thread. */
    entry_stream_start(&stream, feed, frame->small_files_helper);
    try {
        StreamPiece piece;
        while (entry_stream_take(&stream, &piece)) {
            FeedTotals found = entry_feed_totals(feed);
            progress_set_totals(frame->progress, found.entries, found.content);
            AttemptEnd end = frame_fits(frame, found);
            if (end == ATTEMPT_GOES_ON) {
                frame_put(frame, piece);
                entry_stream_give_back(&stream, std::move(piece));
                end = frame_settle(frame, feed, false);
            }
            if (end != ATTEMPT_GOES_ON) {
                entry_stream_stop(&stream);
                return end;
            }
        }
    } catch (...) {
        entry_stream_stop(&stream);
        /* The verdict comes first, as when the checks came before any
         * reading: a refused input is what is reported, and a read failure
         * counts only when the entries read are the final ones. */
        if (!entry_feed_final_is_found(feed)) return ATTEMPT_ENTRIES_CHANGED;
        throw;
    }
    entry_stream_stop(&stream);
    /* The stream has ended, so the feed is decided. */
    return frame_settle(frame, feed, true);
}

/* One pass over the feed's entries. While the feed is undecided the pass
 * is provisional: it holds its output back, since the final entries may
 * differ; and a pass begun as one job (the stream found so far shorter
 * than a job) ends as soon as the stream outgrows it. */
static AttemptEnd write_attempt(const BlobTarget& target, EntryFeed* feed, const CompressionSettings& settings,
                                Progress* progress, uint64_t* blob_length)
{
    FeedTotals at_start = entry_feed_totals(feed);
    /* Decided already: the pass writes as it goes, so a refusal must be
     * thrown before it starts. */
    if (at_start.decided) {
        if (!entry_feed_final_is_found(feed)) return ATTEMPT_ENTRIES_CHANGED;
    }
    bool one_job = at_start.stream < settings.job_size;
    std::unique_ptr<ZSTD_CCtx, size_t (*)(ZSTD_CCtx*)> context(ZSTD_createCCtx(), ZSTD_freeCCtx);
    if (!context) throw PackError("out of memory");
    frame_configure(context.get(), settings, one_job);
    Frame frame{&target,
                context.get(),
                progress,
                std::vector<unsigned char>(ZSTD_CStreamOutSize()),
                0,
                one_job,
                !one_job || settings.small_files_helper_always,
                settings.job_size,
                settings.held_output_limit,
                !at_start.decided,
                {}};
    progress_restart(progress);

    if (!frame.holding) write_all(target, PAYLOAD_MAGIC, PAYLOAD_MAGIC_SIZE);
    AttemptEnd end = frame_put_entries(&frame, feed);
    if (end != ATTEMPT_GOES_ON) return end;
    /* All of the stream is in and nothing can start it over. */
    entry_feed_release(feed);
    frame_end(&frame);

    unsigned char tail[PAYLOAD_FILLER_SIZE + PAYLOAD_TRAILER_SIZE] = {0};
    write_le(tail + PAYLOAD_FILLER_SIZE, PAYLOAD_MAGIC_SIZE + frame.size + PAYLOAD_FILLER_SIZE, 8);
    write_all(target, tail, sizeof(tail));
    *blob_length = frame.size + PAYLOAD_OVERHEAD;
    return ATTEMPT_WRITTEN;
}

/*-*******************************************************
 *  Blob
 *********************************************************/

uint64_t write_blob_from_feed(const BlobTarget& target, EntryFeed* feed, const CompressionSettings& settings,
                              Progress* progress)
{
    uint64_t length = 0;
    AttemptEnd end = write_attempt(target, feed, settings, progress, &length);
    if (end == ATTEMPT_NEEDS_WORKERS) end = write_attempt(target, feed, settings, progress, &length);
    if (end == ATTEMPT_WRITTEN) return length;
    /* Entries were added after the walk: once more over the final ones,
     * which a feed decided from the start writes in one pass. */
    EntryFeed final_feed;
    entry_feed_complete(&final_feed, entry_feed_changed_entries(feed));
    write_attempt(target, &final_feed, settings, progress, &length);
    return length;
}

uint64_t write_blob(const BlobTarget& target, const std::vector<Entry>& entries,
                    const CompressionSettings& settings, Progress* progress)
{
    EntryFeed feed;
    entry_feed_complete(&feed, entries);
    return write_blob_from_feed(target, &feed, settings, progress);
}

int default_thread_count(void)
{
    int count = usable_processor_count();
    ZSTD_bounds bounds = ZSTD_cParam_getBounds(ZSTD_c_nbWorkers);
    if (!ZSTD_isError(bounds.error) && count > bounds.upperBound) count = bounds.upperBound;
    return count > 0 ? count : 1;
}
