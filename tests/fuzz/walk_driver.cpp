#include "tests/fuzz/walk_driver.h"

#include "launcher/fatal.h"
#include "payload/extract.h"
#include "common/payload_layout.h"
#include "payload/stream.h"

namespace {

// One walk's reader position and its record of what was read.
struct Walk {
    WalkResult result;
    std::vector<uint8_t>* record;
};

// payload_read, noting the request first: if it throws, the result says
// how many bytes were asked for.
void read(Walk* walk, void* buffer, uint64_t count)
{
    walk->result.failed_request = count;
    payload_read(buffer, count);
    walk->result.failed_request = 0;
    walk->result.bytes_read += count;
    if (walk->record != nullptr) {
        const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
        walk->record->insert(walk->record->end(), bytes, bytes + count);
    }
}

// read_entry_name's pattern: false at the end marker.
bool read_name(Walk* walk)
{
    size_t length = 0;
    for (;;) {
        uint8_t unit[2];
        read(walk, unit, sizeof(unit));
        if ((unit[0] | unit[1]) == PAYLOAD_NAME_TERMINATOR) return length > 0;
        if (length + 1 >= ENTRY_NAME_CAPACITY) runtime_abort();
        length++;
    }
}

uint64_t read_size(Walk* walk)
{
    uint8_t bytes[PAYLOAD_SIZE_FIELD_BYTES];
    read(walk, bytes, sizeof(bytes));
    uint64_t size = 0;
    for (int i = PAYLOAD_SIZE_FIELD_BYTES - 1; i >= 0; i--) size = (size << 8) | bytes[i];
    return size;
}

// write_entry_content's pattern, with the chunk dropped instead of written.
void read_content(Walk* walk, uint64_t size)
{
    static uint8_t chunk[WRITE_CHUNK_SIZE];
    while (size > 0) {
        uint64_t piece = size < WRITE_CHUNK_SIZE ? size : WRITE_CHUNK_SIZE;
        read(walk, chunk, piece);
        size -= piece;
    }
}

void walk_entries(Walk* walk)
{
    while (read_name(walk)) {
        read_content(walk, read_size(walk));
        walk->result.entries++;
    }
    walk->result.complete = true;
}

}  // namespace

WalkResult walk_blob(const uint8_t* data, size_t size, std::vector<uint8_t>* record)
{
    Walk walk{{}, record};
    payload_set_blob(data, size);
    try {
        payload_open();
        walk_entries(&walk);
    } catch (const ReaderStop& stop) {
        walk.result.stop = stop.kind;
    }
    payload_close();
    return walk.result;
}
