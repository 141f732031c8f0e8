/* ******************************************************************
 * entry_feed.h — the entries of a payload as they become known, shared
 * by the thread that finds them and the threads that read them.
 *
 * On a tree of many small files, finding the entries (a folder listing
 * and a status per file, then the checks) takes about a third as long as
 * compressing them, and it all came first. A feed lets reading and
 * compressing start with the first entry found: a collecting thread walks
 * the tree (tree.h) and hands over each entry the moment it is found, in
 * payload order; the readers wait for the entries they reach.
 *
 * When the walk and every check after it are done, the feed gets its
 * verdict: the final entries, or the failure that refused the inputs. The
 * final entries are those found, unless a check after the walk added some
 * (DLLs collected from --dll-path, which join at the top level and may
 * sort before entries already read): whoever used the found entries must
 * then start over with the final ones (writer.cpp does). The collecting
 * thread compares the two itself and keeps a second list only when they
 * differ, so that on a tree of many files neither the comparison nor
 * freeing a second copy of every entry falls to the thread that packs.
 * For the same reason the collecting thread also frees the entries found,
 * once the packing reads them no more (entry_feed_release()): it does so
 * while the packing ends its frame instead of after it.
 *
 * A feed made from entries known beforehand is decided from the start.
 ****************************************************************** */
#ifndef TOLBEK_PACKER_ENTRY_FEED_H
#define TOLBEK_PACKER_ENTRY_FEED_H

#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "packer/payload/tree.h"

/* All fields but the thread are guarded by `lock`. */
struct EntryFeed {
    std::mutex lock;
    std::condition_variable changed;
    /* In payload order. Only ever appended to, so a reference to an
     * entry stays valid until entry_feed_release(). */
    std::deque<Entry> found;
    uint64_t found_count = 0;        /* entries found, also once `found` is freed */
    uint64_t found_content = 0;      /* content bytes of `found` */
    uint64_t found_stream = 2;       /* entry-stream bytes of `found` and the end marker */
    int waiting = 0;                 /* threads waiting in entry_feed_at() */
    bool decided = false;            /* the verdict is in */
    bool final_is_found = false;     /* the final entries are exactly those found */
    bool released = false;           /* no entry found is read any more */
    /* The final entries when they are not those found (else empty). */
    std::vector<Entry> changed_entries;
    std::exception_ptr failure;
    std::thread thread;
};

/* What a collecting thread runs: collects, checks and returns the final
 * entries, giving each entry to `found` as the walk finds it. */
using EntryCollector = std::function<std::vector<Entry>(const EntrySink& found)>;

/* Starts `collect` on a thread of the feed's own. Call entry_feed_join()
 * on every way out. */
void entry_feed_collect(EntryFeed* feed, EntryCollector collect);

/* Fills the feed with `entries`, decided at once. */
void entry_feed_complete(EntryFeed* feed, const std::vector<Entry>& entries);

/* Waits for entry `index` (in payload order) and returns it; nullptr once
 * the feed is decided with fewer entries found, or when `give_up` is set
 * (entry_feed_wake() tells waiters to look at it). */
const Entry* entry_feed_at(EntryFeed* feed, size_t index, const std::atomic<bool>& give_up);

/* Wakes the threads waiting in entry_feed_at(), to look at their
 * `give_up`. */
void entry_feed_wake(EntryFeed* feed);

/* What has been found so far. */
struct FeedTotals {
    uint64_t entries;
    uint64_t content;  /* content bytes */
    uint64_t stream;   /* entry-stream bytes, end marker included */
    bool decided;
};
FeedTotals entry_feed_totals(EntryFeed* feed);

/* Waits for the verdict: rethrows the failure that refused the inputs,
 * else returns the totals of the final entries (decided set). */
FeedTotals entry_feed_verdict(EntryFeed* feed);

/* Waits for the verdict, rethrowing its failure; then whether the final
 * entries are exactly those found. */
bool entry_feed_final_is_found(EntryFeed* feed);

/* Waits for the verdict, rethrowing its failure; then the final entries
 * when they are not those found, else an empty list. */
const std::vector<Entry>& entry_feed_changed_entries(EntryFeed* feed);

/* Tells the feed that no entry found will be read again: the collecting
 * thread, if any, frees them while the caller goes on. The totals stay;
 * entry_feed_at() may not be called any more. */
void entry_feed_release(EntryFeed* feed);

/* Releases the entries found (entry_feed_release()) and waits for the
 * collecting thread, if any. */
void entry_feed_join(EntryFeed* feed);

#endif
