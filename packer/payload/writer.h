/* ******************************************************************
 * writer.h — writes a blob: magic, one Zstandard frame of the entry
 * stream, filler and trailer (common/payload_layout.h).
 *
 * The frame is made by zstd's streaming compressor with the window log
 * fixed at 27, a content checksum, and the content size and dictionary
 * ID left out.
 * The input is fed in pieces and only the final call ends the frame, so
 * the compressor never learns the total size: the window stays 2^27 and
 * no content size or single-segment flag appears in the header.
 *
 * Reproducibility: a stream longer than one job goes to zstd's workers
 * (one at least) with a fixed job size. Its jobs are then cut at fixed
 * input offsets and compressed independently of which worker takes them,
 * so the blob depends on the input, the level and the zstd version only,
 * not on --threads. A stream shorter than one job is a single job; the
 * writing thread compresses it with zstd's single-threaded mode, which
 * makes the very bytes of that single job (writer_test compares them) and
 * starts at once instead of after the last file is read. Over more than
 * one job the single-threaded mode would give other bytes; it is used
 * there only if the library was built without threads.
 *
 * The entry stream is read ahead on a thread of its own (entry_stream.h),
 * so reading the files overlaps with compressing them; small files are
 * read by a second thread besides (read_ahead.h), since on a tree of many
 * of them opening and reading comes before zstd's first job starts.
 *
 * The entries may still be being found when writing starts (entry_feed.h).
 * The writer then holds its output back, until the feed's verdict says
 * the entries found are the final ones, and compresses as one job while
 * the stream found so far is shorter than one. When the stream outgrows
 * the job, it starts over with the workers; when the final entries differ
 * (DLLs added after the walk), it starts over with them. Either way the
 * blob is the one the final entries give, byte for byte. Nothing reaches
 * the target before the verdict, so a refused input leaves it untouched.
 *
 * Memory is bounded whatever the payload's size: the read-ahead holds
 * ENTRY_STREAM_PIECES_AHEAD pieces of the stream and READ_AHEAD_ENTRIES
 * small files; zstd holds about
 * (threads + 2) jobs of input plus each worker's tables, or for a stream
 * shorter than one job the stream itself plus one set of tables; output
 * held back before the verdict is at most about HELD_OUTPUT_LIMIT: past
 * it the writer waits for the verdict.
 ****************************************************************** */
#ifndef TOLBEK_PACKER_WRITER_H
#define TOLBEK_PACKER_WRITER_H

#include <stdint.h>

#include <string>
#include <vector>

#include "packer/payload/entry_feed.h"
#include "packer/payload/progress.h"
#include "packer/payload/tree.h"
#include "packer/platform/native_file.h"

/* Compression level when --level is not given. Measured on 120 MB of
 * Windows DLLs with two threads: level 3 gives 22.4 MB in 0.7 s, level 9
 * 19.0 MB in 1.8 s, level 12 18.6 MB in 3.7 s, level 15 18.7 MB in 11.7 s.
 * Level 9 has nearly all the gain at a speed (about 65 MB/s on two cores)
 * that keeps packing payloads of hundreds of MB a matter of seconds; the
 * launcher decodes every level equally fast. */
#define PACK_DEFAULT_LEVEL 9
/* Bytes of input per zstd job. zstd enlarges a job to the overlap it gives
 * each job when that is larger (2^25 at the default level, up to 2^27 for
 * the strongest). The size changed the ratio by 0.1% between 32 and 64 MiB;
 * it bounds memory and sets how many threads a payload keeps busy. */
#define PACK_JOB_SIZE (64u << 20)
/* Output held back while the entries may still change. The walk is far
 * quicker than compressing, so the verdict is normally in long before. */
#define HELD_OUTPUT_LIMIT (16u << 20)

struct CompressionSettings {
    int level;                       /* 1 .. ZSTD_maxCLevel() */
    int threads;                     /* workers, at least 1 */
    unsigned job_size = PACK_JOB_SIZE;
    size_t held_output_limit = HELD_OUTPUT_LIMIT;
    /* Small files get a second reader (read_ahead.h) only when zstd's
     * workers compress, unless this is set (tests use it to cover the
     * helper on short streams). */
    bool small_files_helper_always = false;
};

/* Where a blob goes: an open file, positioned at the blob's start, and
 * the path to name in messages; a blob that would pass `room` bytes is
 * refused with `refusal` before any byte past the room is written, so a
 * launcher past its limit costs no more compression than the room. */
struct BlobTarget {
    NativeFile file;
    std::string shown;
    uint64_t room = UINT64_MAX;
    std::string refusal;
};

/* Writes the blob holding `entries` (first the DLL) to `target`, reading
 * each file as it goes and checking it still has the size it was collected
 * with. Returns the blob's length. Throws PackError; the target then holds
 * an unusable part. */
uint64_t write_blob(const BlobTarget& target, const std::vector<Entry>& entries,
                    const CompressionSettings& settings, Progress* progress);

/* Writes the blob of the feed's final entries to `target`, starting
 * while they are still being found. Returns the blob's length. Throws the
 * feed's failure when the inputs are refused, else as write_blob(). */
uint64_t write_blob_from_feed(const BlobTarget& target, EntryFeed* feed, const CompressionSettings& settings,
                              Progress* progress);

/* The number of processors this process may run on, at least 1 and at
 * most what zstd accepts: the default of --threads. */
int default_thread_count(void);

#endif
