/* ******************************************************************
 * entry_stream.cpp — the entry stream, read ahead on a thread of its own.
 ****************************************************************** */
#include "packer/payload/entry_stream.h"

#include <string.h>

#include <algorithm>

#include "packer/payload/read_ahead.h"
#include "packer/platform/native_file.h"
#include "packer/support/error.h"
#include "common/little_endian.h"
#include "common/payload_layout.h"

/*-*******************************************************
 *  Hand-over between the threads
 *********************************************************/

/* Unwinds the reader when the consumer has stopped the stream. */
struct ReaderStopped {};

/* The reader's side: the piece it fills and the stream offset reached. */
struct Producer {
    EntryStream* stream;
    StreamPiece piece;
    uint64_t offset;
    ReadAhead* ahead;
    std::vector<unsigned char> fetched; /* content the helper read */
    FileOpener opener;
};

/* Gives the reader an empty piece: one given back, a new one while fewer
 * than ENTRY_STREAM_PIECES_AHEAD exist, else one given back after a wait. */
static void take_spare(Producer* producer)
{
    EntryStream* stream = producer->stream;
    std::unique_lock<std::mutex> held(stream->lock);
    if (stream->spare.empty() && stream->pieces_made < ENTRY_STREAM_PIECES_AHEAD && !stream->stopping) {
        held.unlock();
        stream->pieces_made++;
        producer->piece = StreamPiece{std::unique_ptr<unsigned char[]>(new unsigned char[ENTRY_STREAM_PIECE_SIZE]), 0, {}};
        return;
    }
    stream->changed.wait(held, [&] { return !stream->spare.empty() || stream->stopping; });
    if (stream->stopping) throw ReaderStopped{};
    producer->piece = std::move(stream->spare.back());
    stream->spare.pop_back();
}

/* Queues the reader's piece for the consumer. */
static void hand_over(Producer* producer)
{
    EntryStream* stream = producer->stream;
    std::lock_guard<std::mutex> held(stream->lock);
    stream->full.push_back(std::move(producer->piece));
    stream->changed.notify_all();
}

/* Room left in the reader's piece; a full piece is handed over first. */
static size_t room(Producer* producer)
{
    if (producer->piece.size == ENTRY_STREAM_PIECE_SIZE) {
        hand_over(producer);
        take_spare(producer);
    }
    return ENTRY_STREAM_PIECE_SIZE - producer->piece.size;
}

/* Where the next byte of the stream goes; room() must be positive. */
static unsigned char* free_end(Producer* producer)
{
    return producer->piece.bytes.get() + producer->piece.size;
}

/* Takes `size` bytes written at free_end() into the stream. */
static void commit(Producer* producer, size_t size)
{
    producer->piece.size += size;
    producer->offset += size;
}

static void put_bytes(Producer* producer, const unsigned char* data, size_t size)
{
    while (size > 0) {
        size_t piece = std::min(size, room(producer));
        memcpy(free_end(producer), data, piece);
        commit(producer, piece);
        data += piece;
        size -= piece;
    }
}

/*-*******************************************************
 *  Records
 *********************************************************/

/* The name in 2-byte little-endian units, then its terminator, put a
 * block of units at a time rather than unit by unit. */
static void put_name(Producer* producer, const std::u16string& name)
{
    unsigned char block[512];
    size_t used = 0;
    for (size_t i = 0; i <= name.size(); i++) {
        char16_t unit = i < name.size() ? name[i] : 0;
        write_le(block + used, unit, 2);
        used += 2;
        if (used == sizeof(block) || i == name.size()) {
            put_bytes(producer, block, used);
            used = 0;
        }
    }
}

static void put_size(Producer* producer, uint64_t size)
{
    unsigned char field[PAYLOAD_SIZE_FIELD_BYTES];
    write_le(field, size, PAYLOAD_SIZE_FIELD_BYTES);
    put_bytes(producer, field, sizeof(field));
}

/* Puts the entry's file, exactly its collected size, reading it straight
 * into the piece. Each read asks for one byte more than the file should
 * still hold, as far as the piece has room: getting it means the file
 * grew. A read that brings the last of the content and comes back short
 * has met the end of the file, so a small file costs one read; a read
 * that comes back short before that is simply followed by more. */
static void read_content(Producer* producer, const Entry& entry)
{
    NativeFileCloser file{producer->opener.open_read(entry.path, entry.shown)};
    uint64_t left = entry.size;
    for (;;) {
        size_t space = room(producer);
        size_t want = left < space ? (size_t)left + 1 : space;
        size_t got = native_read_some(file.file, free_end(producer), want, entry.shown);
        if (got > left) throw PackError(grew_message(entry));
        commit(producer, got);
        left -= got;
        if (left > 0 && got == 0) throw PackError(shrank_message(entry));
        if (left == 0 && got < want) return;
    }
}

/* Puts the content of entry `index`: as the helper read it ahead, or
 * read here. */
static void put_content(Producer* producer, const Entry& entry, size_t index)
{
    if (producer->ahead != nullptr && read_ahead_take(producer->ahead, index, &producer->fetched)) {
        put_bytes(producer, producer->fetched.data(), producer->fetched.size());
    } else {
        read_content(producer, entry);
    }
}

/*-*******************************************************
 *  Reader thread
 *********************************************************/

static void produce(Producer* producer)
{
    take_spare(producer);
    for (size_t index = 0;; index++) {
        const Entry* found = entry_feed_at(producer->stream->feed, index, producer->stream->stopping);
        if (producer->stream->stopping) throw ReaderStopped{};
        if (found == nullptr) break;
        const Entry& entry = *found;
        put_name(producer, entry.name);
        put_size(producer, entry.size);
        put_content(producer, entry, index);
        producer->piece.file_ends.push_back(producer->offset);
    }
    put_name(producer, std::u16string()); /* the end marker */
    hand_over(producer);
}

static void run_reader(EntryStream* stream)
{
    ReadAhead ahead;
    if (stream->small_files_helper) read_ahead_start(&ahead, stream->feed);
    Producer producer{stream, StreamPiece{}, 0, stream->small_files_helper ? &ahead : nullptr, {}, {}};
    std::exception_ptr failure;
    try {
        produce(&producer);
    } catch (const ReaderStopped&) {
    } catch (...) {
        failure = std::current_exception();
    }
    if (stream->small_files_helper) read_ahead_stop(&ahead);
    std::lock_guard<std::mutex> held(stream->lock);
    stream->failure = failure;
    stream->finished = true;
    stream->changed.notify_all();
}

/*-*******************************************************
 *  Consumer
 *********************************************************/

void entry_stream_start(EntryStream* stream, EntryFeed* feed, bool small_files_helper)
{
    stream->feed = feed;
    stream->small_files_helper = small_files_helper;
    stream->thread = std::thread(run_reader, stream);
}

bool entry_stream_take(EntryStream* stream, StreamPiece* piece)
{
    std::unique_lock<std::mutex> held(stream->lock);
    stream->changed.wait(held, [&] { return !stream->full.empty() || stream->finished; });
    if (!stream->full.empty()) {
        *piece = std::move(stream->full.front());
        stream->full.pop_front();
        return true;
    }
    if (stream->failure) std::rethrow_exception(stream->failure);
    return false;
}

void entry_stream_give_back(EntryStream* stream, StreamPiece&& piece)
{
    piece.size = 0;
    piece.file_ends.clear();
    std::lock_guard<std::mutex> held(stream->lock);
    stream->spare.push_back(std::move(piece));
    stream->changed.notify_all();
}

void entry_stream_stop(EntryStream* stream)
{
    {
        std::lock_guard<std::mutex> held(stream->lock);
        stream->stopping = true;
        stream->changed.notify_all();
    }
    if (stream->feed != nullptr) entry_feed_wake(stream->feed);
    if (stream->thread.joinable()) stream->thread.join();
}
