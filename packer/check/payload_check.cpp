/* ******************************************************************
 * payload_check.cpp — whether a file is a payload blob.
 ****************************************************************** */
#include "packer/check/payload_check.h"

#include <string.h>

#include "common/little_endian.h"
#include "packer/platform/file_status.h"
#include "packer/platform/native_file.h"
#include "packer/support/error.h"
#include "common/payload_layout.h"

/* Zstandard frame format facts. */
#define FRAME_MAGIC 0xFD2FB528u
#define FRAME_MAGIC_SIZE 4
#define DESCRIPTOR_SINGLE_SEGMENT 0x20
#define DESCRIPTOR_RESERVED 0x08
#define DESCRIPTOR_DICTIONARY_MASK 0x03
#define DESCRIPTOR_CONTENT_SIZE_SHIFT 6
#define WINDOW_LOG_MIN 10
/* The largest window the launcher decodes. */
#define LAUNCHER_WINDOW_MAX ((uint64_t)1 << PAYLOAD_WINDOW_LOG)
/* Magic, descriptor, and the largest header remainder read here: the
 * window descriptor or a dictionary id of up to 4 and a content size of
 * up to 8 bytes. */
#define FRAME_HEADER_READ (FRAME_MAGIC_SIZE + 1 + 1 + 4 + 8)

/* Why the frame header at `frame` (`size` bytes available) does not
 * start a frame the launcher decodes, or "". */
static std::string frame_problem(const unsigned char* frame, uint64_t size)
{
    if (size < FRAME_MAGIC_SIZE + 2 || read_le(frame, 4) != FRAME_MAGIC) {
        return "no Zstandard frame follows the magic";
    }
    unsigned descriptor = frame[FRAME_MAGIC_SIZE];
    if (descriptor & DESCRIPTOR_RESERVED) return "its frame header sets a reserved bit";
    if ((descriptor & DESCRIPTOR_SINGLE_SEGMENT) == 0) {
        unsigned window = frame[FRAME_MAGIC_SIZE + 1];
        unsigned log = WINDOW_LOG_MIN + (window >> 3);
        uint64_t base = (uint64_t)1 << log;
        uint64_t bytes = base + (base / 8) * (window & 7);
        if (bytes > LAUNCHER_WINDOW_MAX) return "its frame's window is larger than the launcher's 128 MiB";
        return "";
    }
    /* Single segment: the content size is the window. */
    static const int DICTIONARY_BYTES[] = {0, 1, 2, 4};
    static const int CONTENT_SIZE_BYTES[] = {1, 2, 4, 8};
    int dictionary = DICTIONARY_BYTES[descriptor & DESCRIPTOR_DICTIONARY_MASK];
    int content = CONTENT_SIZE_BYTES[descriptor >> DESCRIPTOR_CONTENT_SIZE_SHIFT];
    uint64_t at = FRAME_MAGIC_SIZE + 1 + dictionary;
    if (size < at + content) return "its frame header is cut short";
    uint64_t content_size = read_le(frame + at, content) + (content == 2 ? 256 : 0);
    if (content_size > LAUNCHER_WINDOW_MAX) return "its frame's window is larger than the launcher's 128 MiB";
    return "";
}

/* Why a file of `size` bytes is not a payload, from its first
 * `head_size` bytes `head` and its last PAYLOAD_FILLER_SIZE +
 * PAYLOAD_TRAILER_SIZE bytes `tail` (valid when size >= PAYLOAD_OVERHEAD). */
static std::string sample_problem(const unsigned char* head, uint64_t head_size, const unsigned char* tail,
                                  uint64_t size)
{
    if (head_size < PAYLOAD_MAGIC_SIZE || memcmp(head, PAYLOAD_MAGIC, PAYLOAD_MAGIC_SIZE) != 0) {
        return "it does not start with \"" PAYLOAD_MAGIC "\"";
    }
    if (size < PAYLOAD_OVERHEAD + FRAME_MAGIC_SIZE + 2) return "it is too short to hold a frame";
    uint64_t trailer = read_le(tail + PAYLOAD_FILLER_SIZE, PAYLOAD_TRAILER_SIZE);
    if (trailer != size - PAYLOAD_TRAILER_SIZE) {
        return "its trailer (" + std::to_string(trailer) + ") is not the number of bytes before it (" +
               std::to_string(size - PAYLOAD_TRAILER_SIZE) + ")";
    }
    if (tail[0] != 0 || tail[1] != 0) return "the two bytes before its trailer are not zero";
    uint64_t frame = size - PAYLOAD_OVERHEAD;
    uint64_t present = head_size - PAYLOAD_MAGIC_SIZE;
    return frame_problem(head + PAYLOAD_MAGIC_SIZE, present < frame ? present : frame);
}

#define TAIL_SIZE (PAYLOAD_FILLER_SIZE + PAYLOAD_TRAILER_SIZE)

std::string payload_problem(const unsigned char* data, uint64_t size)
{
    const unsigned char* tail = size >= TAIL_SIZE ? data + size - TAIL_SIZE : data;
    return sample_problem(data, size, tail, size);
}

/* Reads exactly `size` bytes; a file that ends first changed while read. */
static void read_exactly(NativeFile file, unsigned char* buffer, size_t size, const std::string& path)
{
    size_t done = 0;
    while (done < size) {
        size_t got = native_read_some(file, buffer + done, size - done, path);
        if (got == 0) throw PackError("cannot read " + quoted(path) + ": it changed while read");
        done += got;
    }
}

void check_payload_file(const std::string& path)
{
    FileStatus status = file_status(path, path);
    if (status.kind != FILE_KIND_REGULAR) throw PackError("--blob " + quoted(path) + " is not a regular file");
    /* Only the start and the end are read: payloads can be large. */
    unsigned char head[PAYLOAD_MAGIC_SIZE + FRAME_HEADER_READ] = {0};
    unsigned char tail[TAIL_SIZE] = {0};
    uint64_t size = status.size;
    uint64_t head_size = size < sizeof(head) ? size : sizeof(head);
    NativeFileCloser file{native_open_read(path, path)};
    read_exactly(file.file, head, (size_t)head_size, path);
    if (size >= TAIL_SIZE) {
        native_seek(file.file, size - TAIL_SIZE, path);
        read_exactly(file.file, tail, TAIL_SIZE, path);
    }
    std::string problem = sample_problem(head, head_size, tail, size);
    if (!problem.empty()) throw PackError("--blob " + quoted(path) + " is not a payload: " + problem);
}
