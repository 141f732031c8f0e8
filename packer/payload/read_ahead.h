/* ******************************************************************
 * read_ahead.h — small files read on a second thread, ahead of the entry
 * stream's reader.
 *
 * On a tree of many small files the cost of a payload is the opening,
 * reading and closing of each file, and zstd's workers start their first
 * job only once a job's worth of input has arrived; so all of that time
 * comes before any compressing. (A stream of one job is compressed by the
 * writing thread as it is read, and gets no helper: writer.cpp.) A helper
 * thread reads small files a little
 * ahead of the stream's reader, which then copies their content instead
 * of reading it. The two meet on each entry through its slot: whichever
 * claims it first reads it, so no file is read twice and the stream never
 * waits for more than the one read under way.
 *
 * The content and its checks are the same either way: exactly the size
 * the entry was collected with, refused when the file grew or became
 * shorter, and failures are thrown where the stream's reader reaches the
 * entry, so the first failing file in payload order is the one named.
 *
 * The entries come from a feed (entry_feed.h), so the helper may wait
 * for the walk to find them, as the stream's reader does.
 *
 * Memory: at most READ_AHEAD_ENTRIES files of at most READ_AHEAD_MAX_SIZE
 * bytes are held.
 ****************************************************************** */
#ifndef TOLBEK_PACKER_READ_AHEAD_H
#define TOLBEK_PACKER_READ_AHEAD_H

#include <stddef.h>

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "packer/payload/entry_feed.h"
#include "packer/payload/tree.h"
#include "packer/platform/native_file.h"

/* Files larger than this are left to the stream's reader, which reads
 * them straight into its pieces. */
#define READ_AHEAD_MAX_SIZE (64u << 10)
/* How far beyond the stream's reader, in entries, the helper may read. */
#define READ_AHEAD_ENTRIES 128

/* The slot of entry `index` is slots[index % READ_AHEAD_ENTRIES]: the
 * helper reads no further ahead than that, so a slot is taken up again
 * only once the stream's reader is past its earlier entry. */
struct ReadAheadSlot {
    size_t index = 0;  /* the entry the slot last belonged to */
    int state = 0;     /* READ_AHEAD_* of read_ahead.cpp, for `index` */
    std::vector<unsigned char> content;
    std::exception_ptr failure;
};

/* All fields but the thread and `stopping` are guarded by `lock`. */
struct ReadAhead {
    EntryFeed* feed = nullptr;
    ReadAheadSlot slots[READ_AHEAD_ENTRIES];
    std::thread thread;
    std::mutex lock;
    std::condition_variable changed;
    size_t reader_at = 0;           /* the entry the stream's reader is on */
    std::atomic<bool> stopping{false};
};

/* Starts the helper on the entries of `feed`, which must outlive it. */
void read_ahead_start(ReadAhead* ahead, EntryFeed* feed);

/* For the stream's reader, on entry `index` (in increasing order): true
 * with the content in `content` when the helper has claimed the entry
 * (waiting for its read to end, and rethrowing its failure); false when
 * the caller now owns the entry and reads it itself. */
bool read_ahead_take(ReadAhead* ahead, size_t index, std::vector<unsigned char>* content);

/* Stops the helper and waits for it. Call once, on every way out. */
void read_ahead_stop(ReadAhead* ahead);

/* Reads the whole content of `entry`, opened through `opener`: exactly
 * its collected size. Throws PackError when the file cannot be read, grew
 * or became shorter. */
std::vector<unsigned char> read_entry_content(const Entry& entry, FileOpener* opener);

/* The messages for a file whose size changed since it was collected. */
std::string grew_message(const Entry& entry);
std::string shrank_message(const Entry& entry);

#endif
