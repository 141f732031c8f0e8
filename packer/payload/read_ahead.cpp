/* ******************************************************************
 * read_ahead.cpp — small files read on a second thread, ahead of the
 * entry stream's reader.
 ****************************************************************** */
#include "packer/payload/read_ahead.h"

#include "packer/platform/native_file.h"
#include "packer/support/error.h"

/* Slot states. An entry leaves UNCLAIMED once, to the helper (READING,
 * then READ) or to the stream's reader (OWNED). */
enum { READ_AHEAD_UNCLAIMED, READ_AHEAD_READING, READ_AHEAD_READ, READ_AHEAD_OWNED };

std::string grew_message(const Entry& entry)
{
    return quoted(entry.shown) + " grew while being packed";
}

std::string shrank_message(const Entry& entry)
{
    return quoted(entry.shown) + " became shorter while being packed";
}

/* Each read asks for one byte more than the file should still hold:
 * getting it means the file grew. A read that comes back short once the
 * whole content is in has met the end of the file, so a small file costs
 * one read. */
std::vector<unsigned char> read_entry_content(const Entry& entry, FileOpener* opener)
{
    std::vector<unsigned char> content((size_t)entry.size + 1);
    NativeFileCloser file{opener->open_read(entry.path, entry.shown)};
    size_t have = 0;
    for (;;) {
        size_t want = content.size() - have;
        size_t got = native_read_some(file.file, content.data() + have, want, entry.shown);
        if (have + got > entry.size) throw PackError(grew_message(entry));
        have += got;
        if (have < entry.size && got == 0) throw PackError(shrank_message(entry));
        if (have == entry.size && got < want) break;
    }
    content.resize(have);
    return content;
}

/*-*******************************************************
 *  Helper thread
 *********************************************************/

/* Claims slot `slot` for entry `index` as `owner`, unless the other side
 * already has it; the caller holds the lock. A slot still tagged with an
 * earlier entry is free. */
static bool claim(ReadAheadSlot& slot, size_t index, int owner)
{
    if (slot.index == index && slot.state != READ_AHEAD_UNCLAIMED) return false;
    slot.index = index;
    slot.state = owner;
    slot.failure = nullptr;
    return true;
}

/* Waits until entry `index` is within reach and claims it; false when the
 * stream's reader has it, or when stopping. */
static bool wait_and_claim(ReadAhead* ahead, size_t index)
{
    std::unique_lock<std::mutex> held(ahead->lock);
    ahead->changed.wait(held, [&] { return ahead->stopping || index < ahead->reader_at + READ_AHEAD_ENTRIES; });
    return !ahead->stopping && claim(ahead->slots[index % READ_AHEAD_ENTRIES], index, READ_AHEAD_READING);
}

static void run_helper(ReadAhead* ahead)
{
    FileOpener opener;
    for (size_t index = 0;; index++) {
        const Entry* entry = entry_feed_at(ahead->feed, index, ahead->stopping);
        if (entry == nullptr) return;
        if (entry->size > READ_AHEAD_MAX_SIZE) continue;
        if (!wait_and_claim(ahead, index)) {
            if (ahead->stopping) return;
            continue;
        }
        ReadAheadSlot& slot = ahead->slots[index % READ_AHEAD_ENTRIES];
        std::vector<unsigned char> content;
        std::exception_ptr failure;
        try {
            content = read_entry_content(*entry, &opener);
        } catch (...) {
            failure = std::current_exception();
        }
        std::lock_guard<std::mutex> held(ahead->lock);
        slot.content = std::move(content);
        slot.failure = failure;
        slot.state = READ_AHEAD_READ;
        ahead->changed.notify_all();
    }
}

/*-*******************************************************
 *  Stream's reader
 *********************************************************/

void read_ahead_start(ReadAhead* ahead, EntryFeed* feed)
{
    ahead->feed = feed;
    ahead->thread = std::thread(run_helper, ahead);
}

bool read_ahead_take(ReadAhead* ahead, size_t index, std::vector<unsigned char>* content)
{
    std::unique_lock<std::mutex> held(ahead->lock);
    ahead->reader_at = index;
    ahead->changed.notify_all();
    ReadAheadSlot& slot = ahead->slots[index % READ_AHEAD_ENTRIES];
    if (claim(slot, index, READ_AHEAD_OWNED)) return false;
    ahead->changed.wait(held, [&] { return slot.state == READ_AHEAD_READ; });
    if (slot.failure) std::rethrow_exception(slot.failure);
    *content = std::move(slot.content);
    slot.content = std::vector<unsigned char>();
    return true;
}

void read_ahead_stop(ReadAhead* ahead)
{
    {
        std::lock_guard<std::mutex> held(ahead->lock);
        ahead->stopping = true;
        ahead->changed.notify_all();
    }
    entry_feed_wake(ahead->feed);
    if (ahead->thread.joinable()) ahead->thread.join();
}
