/* ******************************************************************
 * entry_feed.cpp — the entries of a payload as they become known.
 ****************************************************************** */
#include "packer/payload/entry_feed.h"

#include "common/payload_layout.h"

/* Entry-stream bytes of one entry: name, terminator, size field, content. */
static uint64_t entry_stream_bytes(const Entry& entry)
{
    return (entry.name.size() + 1) * 2 + PAYLOAD_SIZE_FIELD_BYTES + entry.size;
}

/* Appends one entry; the caller holds the lock. */
static void add_found(EntryFeed* feed, const Entry& entry)
{
    feed->found.push_back(entry);
    feed->found_content += entry.size;
    feed->found_stream += entry_stream_bytes(entry);
}

static void decide(EntryFeed* feed, std::vector<Entry>&& entries, std::exception_ptr failure)
{
    std::lock_guard<std::mutex> held(feed->lock);
    feed->final_entries = std::move(entries);
    feed->failure = failure;
    feed->decided = true;
    feed->changed.notify_all();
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
}

void entry_feed_collect(EntryFeed* feed, EntryCollector collect)
{
    feed->thread = std::thread(run_collector, feed, std::move(collect));
}

void entry_feed_complete(EntryFeed* feed, const std::vector<Entry>& entries)
{
    std::lock_guard<std::mutex> held(feed->lock);
    for (const Entry& entry : entries) add_found(feed, entry);
    feed->final_entries = entries;
    feed->decided = true;
}

const Entry* entry_feed_at(EntryFeed* feed, size_t index, const std::atomic<bool>& give_up)
{
    std::unique_lock<std::mutex> held(feed->lock);
    feed->waiting++;
    feed->changed.wait(held, [&] { return index < feed->found.size() || feed->decided || give_up; });
    feed->waiting--;
    if (index < feed->found.size() && !give_up) return &feed->found[index];
    return nullptr;
}

void entry_feed_wake(EntryFeed* feed)
{
    std::lock_guard<std::mutex> held(feed->lock);
    feed->changed.notify_all();
}

FeedTotals entry_feed_totals(EntryFeed* feed)
{
    std::lock_guard<std::mutex> held(feed->lock);
    return FeedTotals{feed->found.size(), feed->found_content, feed->found_stream, feed->decided};
}

const std::vector<Entry>& entry_feed_verdict(EntryFeed* feed)
{
    std::unique_lock<std::mutex> held(feed->lock);
    feed->changed.wait(held, [&] { return feed->decided; });
    if (feed->failure) std::rethrow_exception(feed->failure);
    return feed->final_entries;
}

bool entry_feed_final_is_found(EntryFeed* feed)
{
    entry_feed_verdict(feed);
    std::lock_guard<std::mutex> held(feed->lock);
    if (feed->final_entries.size() != feed->found.size()) return false;
    for (size_t i = 0; i < feed->found.size(); i++) {
        if (feed->final_entries[i].name != feed->found[i].name) return false;
    }
    return true;
}

void entry_feed_join(EntryFeed* feed)
{
    if (feed->thread.joinable()) feed->thread.join();
}
