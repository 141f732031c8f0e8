/* ******************************************************************
 * list.cpp — the entries of a blob or of a launcher.
 ****************************************************************** */
#include "packer/payload/list.h"

#include <string.h>

#include <vector>

#include "common/little_endian.h"
#include "common/payload_layout.h"
#include "packer/pe/launcher_payload.h"
#include "packer/platform/file_mapping.h"
#include "packer/support/error.h"
#include "packer/support/utf.h"
#include "payload/stream.h"

/*-*******************************************************
 *  Entries
 *********************************************************/

/* Bytes of content skipped per reader call. */
#define SKIP_PIECE_SIZE (1u << 20)

/* Releases the reader on every way out of visit_blob, also when opening
 * fails half-way (payload_close() accepts a reader never fully opened). */
struct OpenPayload {
    OpenPayload()
    {
        try {
            payload_open();
        } catch (...) {
            // The destructor does not run for an object whose constructor throws, so a reader left
            // half open has to be closed here before the exception goes on.
            payload_close();
            throw;
        }
    }
    ~OpenPayload() { payload_close(); }
};

/* Reads one name up to its terminator; empty for the end marker. */
static std::u16string read_name(void)
{
    std::u16string name;
    for (;;) {
        unsigned char unit[2];
        payload_read(unit, 2);
        char16_t value = (char16_t)read_le16(unit);
        if (value == PAYLOAD_NAME_TERMINATOR) return name;
        if (name.size() == PAYLOAD_NAME_MAX_CODE_UNITS) {
            throw PackError("entry name longer than 1023 code units");
        }
        name.push_back(value);
    }
}

/* Reads one size field. */
static uint64_t read_size(void)
{
    unsigned char field[PAYLOAD_SIZE_FIELD_BYTES];
    payload_read(field, sizeof(field));
    return read_le(field, PAYLOAD_SIZE_FIELD_BYTES);
}

/* Reads and drops `size` content bytes through `buffer`. */
static void skip_content(uint64_t size, std::vector<unsigned char>& buffer)
{
    while (size > 0) {
        // The last piece is what remains: 2.5 MiB is read as 1, 1 and 0.5 MiB. The buffer must not
        // be empty, or the loop would never end.
        uint64_t piece = size < buffer.size() ? size : buffer.size();
        payload_read(buffer.data(), piece);
        size -= piece;
    }
}

// Entries follow one another without an index, so each content has to be decoded to reach the next
// name. The payload_* calls take no handle and work on the blob set here, so `visit` must not
// start another read through them.
void visit_blob(const unsigned char* blob, uint64_t length, const EntryVisitor& visit)
{
    payload_set_blob(blob, length);
    std::vector<unsigned char> buffer(SKIP_PIECE_SIZE);
    OpenPayload open;
    for (;;) {
        std::u16string name = read_name();
        if (name.empty()) return;
        uint64_t size = read_size();
        skip_content(size, buffer);
        visit(name, size);
    }
}

FirstEntry read_first_entry(const unsigned char* blob, uint64_t length, size_t wanted)
{
    payload_set_blob(blob, length);
    OpenPayload open;
    FirstEntry first;
    first.name = read_name();
    if (first.name.empty()) return first;
    first.size = read_size();
    // Compared in 64 bits before narrowing: the cast is reached only when the size is below
    // `wanted`, so it cannot cut anything off. A 5 GiB entry with `wanted` 64 gives 64 bytes.
    first.head.resize(first.size < wanted ? (size_t)first.size : wanted);
    if (!first.head.empty()) payload_read(first.head.data(), first.head.size());
    return first;
}

/*-*******************************************************
 *  Files
 *********************************************************/

void list_file(const std::string& path, FILE* out)
{
    // Has to live until visit_blob() returns, since `blob` points into the mapping.
    FileMapping mapped;
    map_whole_file(path, &mapped);
    /* An empty file maps to nothing; the reader needs a valid pointer. */
    static const unsigned char nothing[1] = {0};
    const unsigned char* blob = mapped.data != nullptr ? mapped.data : nothing;
    uint64_t length = mapped.size;
    if (looks_like_executable(blob, length)) {
        BlobPlace place;
        try {
            place = find_blob_in_executable(blob, length);
        } catch (const PackError& error) {
            std::string why = error.what();
            // Drops a prefix the new message already says in its own words; rfind() at position 0
            // matches only at the start.
            if (why.rfind("not a launcher: ", 0) == 0) why.erase(0, strlen("not a launcher: "));
            throw PackError(quoted(path) + " is a Windows executable but not a launcher made by tolbek-pack (" +
                            why + ")");
        }
        blob += place.offset;
        length = place.length;
    } else if (length < PAYLOAD_MAGIC_SIZE || memcmp(blob, PAYLOAD_MAGIC, PAYLOAD_MAGIC_SIZE) != 0) {
        // The length is tested before memcmp(), so a file shorter than the magic, an empty one
        // included, ends here without a read past its end.
        throw PackError(quoted(path) + " is neither a launcher nor a payload made by tolbek-pack");
    }
    // Lines are printed as entries are decoded, so a blob damaged half-way has its earlier entries
    // listed before the error is thrown.
    visit_blob(blob, length, [out](const std::u16string& name, uint64_t size) {
        fprintf(out, "%llu\t%s\n", (unsigned long long)size, utf16_to_utf8(name).c_str());
    });
}
