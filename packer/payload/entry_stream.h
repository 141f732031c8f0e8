/* ******************************************************************
 * entry_stream.h — the entry stream of a payload (common/payload_layout.h),
 * read ahead on a thread of its own.
 *
 * A reader thread turns the entries into the stream's bytes (each name,
 * its size field, then the file's content, read straight into place) and
 * hands them over in pieces of ENTRY_STREAM_PIECE_SIZE bytes, up to
 * ENTRY_STREAM_PIECES_AHEAD pieces ahead of the consumer. So opening and
 * reading the files overlaps with the compressor's work instead of
 * stopping it, and many small files cost the compressor no more calls
 * than one large file, as a tar would. Memory stays bounded: the pieces
 * are the only buffers, and they are reused. The reader makes them as it
 * needs them, left uninitialised (it writes every byte it hands over): a
 * short stream takes the memory it fills, and making them costs the
 * consumer, who compresses, nothing.
 *
 * The entries come from a feed (entry_feed.h): the reader waits for each
 * as the walk finds it, and puts the end marker once the feed has no
 * more.
 *
 * Each file is checked to still have the size it was collected with; a
 * failure (a file that cannot be read, grew or became shorter) is thrown
 * as a PackError from entry_stream_take, in stream order.
 ****************************************************************** */
#ifndef TOLBEK_PACKER_ENTRY_STREAM_H
#define TOLBEK_PACKER_ENTRY_STREAM_H

#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "packer/payload/entry_feed.h"

/* Bytes per piece, and the most file content read at once. */
#define ENTRY_STREAM_PIECE_SIZE (1u << 20)
/* Pieces the reader may fill before the consumer takes them. */
#define ENTRY_STREAM_PIECES_AHEAD 16

struct StreamPiece {
    std::unique_ptr<unsigned char[]> bytes; /* ENTRY_STREAM_PIECE_SIZE long */
    size_t size;                      /* bytes of the stream in it */
    /* Stream offset just past each file whose content ends in this
     * piece, in order (for the progress line). */
    std::vector<uint64_t> file_ends;
};

/* Shared between the reader thread and the consumer; all fields but the
 * thread, the feed, `pieces_made` and `stopping` are guarded by `lock`. */
struct EntryStream {
    EntryFeed* feed = nullptr;
    bool small_files_helper = false; /* read_ahead.h's helper reads small files */
    std::thread thread;
    int pieces_made = 0;            /* by the reader, which alone uses it */
    std::mutex lock;
    std::condition_variable changed;
    std::deque<StreamPiece> full;   /* filled, in stream order */
    std::vector<StreamPiece> spare; /* empty, for the reader */
    bool finished = false;          /* the reader has put its last piece */
    std::atomic<bool> stopping{false}; /* the consumer wants no more */
    std::exception_ptr failure;     /* what ended the reader early */
};

/* Starts reading the entries of `feed` (which must outlive the stream),
 * ending with the end marker; with `small_files_helper`, small files are
 * read by a second thread as well (read_ahead.h). */
void entry_stream_start(EntryStream* stream, EntryFeed* feed, bool small_files_helper);

/* Waits for the next piece and moves it into `piece`; false after the
 * last one. Rethrows the reader's failure once the pieces before it have
 * been taken. */
bool entry_stream_take(EntryStream* stream, StreamPiece* piece);

/* Gives a taken piece back for reuse. */
void entry_stream_give_back(EntryStream* stream, StreamPiece&& piece);

/* Stops the reader wherever it is and waits for its thread. Call once,
 * on every way out (also after a failure). */
void entry_stream_stop(EntryStream* stream);

#endif
