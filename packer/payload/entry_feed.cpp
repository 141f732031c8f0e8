/* ******************************************************************
 * entry_feed.cpp — the entries of a payload as they become known.
 ****************************************************************** */
#include "packer/payload/entry_feed.h"

#include "common/payload_layout.h"

/* Entry-stream bytes of one entry: name, terminator, size field, content. */
static uint64_t entry_stream_bytes(const Entry& entry)
{
    // Names count in UTF-16 units of two bytes: "a.txt" takes (5 + 1) * 2 = 12 bytes before the
    // size field.
    return (entry.name.size() + 1) * 2 + PAYLOAD_SIZE_FIELD_BYTES + entry.size;
}

/* Appends one entry; the caller holds the lock. */
static void add_found(EntryFeed* feed, const Entry& entry)
{
    feed->found.push_back(entry);
    feed->found_count++;
    feed->found_content += entry.size;
    feed->found_stream += entry_stream_bytes(entry);
}

/* Whether `entries` names exactly the entries of `found`, in order. */
static bool same_names(const std::deque<Entry>& found, const std::vector<Entry>& entries)
{
    if (entries.size() != found.size()) return false;
    for (size_t i = 0; i < entries.size(); i++) {
        if (entries[i].name != found[i].name) return false;
    }
    return true;
}

/* Called on the collecting thread, the only one that adds to `found`, and
 * it adds no more: reading `found` needs no lock. Final entries that are
 * those found are freed here. */
static void decide(EntryFeed* feed, std::vector<Entry>&& entries, std::exception_ptr failure)
{
    bool final_is_found = !failure && same_names(feed->found, entries);
    if (final_is_found) std::vector<Entry>().swap(entries);
    std::lock_guard<std::mutex> held(feed->lock);
    feed->changed_entries = std::move(entries);
    feed->final_is_found = final_is_found;
    feed->failure = failure;
    feed->decided = true;
    feed->changed.notify_all();
}

/* Frees the entries found once they are released, outside the lock. */
static void free_found_when_released(EntryFeed* feed)
{
    std::deque<Entry> freed;
    std::unique_lock<std::mutex> held(feed->lock);
    feed->changed.wait(held, [&] { return feed->released; });
    freed.swap(feed->found);
    held.unlock();
}

static void run_collector(EntryFeed* feed, EntryCollector collect)
{
    EntrySink found = [feed](const Entry& entry) {
        std::lock_guard<std::mutex> held(feed->lock);
        add_found(feed, entry);
        /* A wake-up costs a system call; the readers are mostly busy. */
        if (feed->waiting > 0) feed->changed.notify_all();
    };
    try {
        decide(feed, collect(found), nullptr);
    } catch (...) {
        decide(feed, {}, std::current_exception());
    }
    free_found_when_released(feed);
}

void entry_feed_collect(EntryFeed* feed, EntryCollector collect)
{
    feed->thread = std::thread(run_collector, feed, std::move(collect));
}

void entry_feed_complete(EntryFeed* feed, const std::vector<Entry>& entries)
{
    std::lock_guard<std::mutex> held(feed->lock);
    for (const Entry& entry : entries) add_found(feed, entry);
    feed->final_is_found = true;
    feed->decided = true;
}

const Entry* entry_feed_at(EntryFeed* feed, size_t index, const std::atomic<bool>& give_up)
{
    std::unique_lock<std::mutex> held(feed->lock);
    feed->waiting++;
    feed->changed.wait(held, [&] { return index < feed->found.size() || feed->decided || give_up; });
    feed->waiting--;
    // Found entries are served even after the verdict. The pointer outlives the lock because
    // appending to a deque does not move its elements.
    if (index < feed->found.size() && !give_up) return &feed->found[index];
    return nullptr;
}

void entry_feed_wake(EntryFeed* feed)
{
    // Taking the lock keeps the notification from falling between a waiter's look at `give_up` and
    // its sleep, where it would be lost. Set `give_up` before calling.
    std::lock_guard<std::mutex> held(feed->lock);
    feed->changed.notify_all();
}

FeedTotals entry_feed_totals(EntryFeed* feed)
{
    std::lock_guard<std::mutex> held(feed->lock);
    return FeedTotals{feed->found_count, feed->found_content, feed->found_stream, feed->decided};
}

/* Waits for the verdict and rethrows its failure; returns holding the
 * lock. */
static std::unique_lock<std::mutex> decided_feed(EntryFeed* feed)
{
    std::unique_lock<std::mutex> held(feed->lock);
    feed->changed.wait(held, [&] { return feed->decided; });
    if (feed->failure) std::rethrow_exception(feed->failure);
    return held;
}

FeedTotals entry_feed_verdict(EntryFeed* feed)
{
    std::unique_lock<std::mutex> held = decided_feed(feed);
    if (feed->final_is_found) return FeedTotals{feed->found_count, feed->found_content, feed->found_stream, true};
    FeedTotals totals{feed->changed_entries.size(), 0, 2, true};
    for (const Entry& entry : feed->changed_entries) {
        totals.content += entry.size;
        totals.stream += entry_stream_bytes(entry);
    }
    return totals;
}

bool entry_feed_final_is_found(EntryFeed* feed)
{
    std::unique_lock<std::mutex> held = decided_feed(feed);
    return feed->final_is_found;
}

const std::vector<Entry>& entry_feed_changed_entries(EntryFeed* feed)
{
    std::unique_lock<std::mutex> held = decided_feed(feed);
    return feed->changed_entries;
}

void entry_feed_release(EntryFeed* feed)
{
    std::lock_guard<std::mutex> held(feed->lock);
    feed->released = true;
    feed->changed.notify_all();
}

void entry_feed_join(EntryFeed* feed)
{
    entry_feed_release(feed);
    if (feed->thread.joinable()) feed->thread.join();
}
