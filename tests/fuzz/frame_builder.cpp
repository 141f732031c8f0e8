#include "tests/fuzz/frame_builder.h"

#include <string.h>

#include "common/payload_layout.h"

// From zstd's common/xxhash.c, which is built under the ZSTD_ prefix.
extern "C" unsigned long long ZSTD_XXH64(const void* input, size_t length, unsigned long long seed);

namespace {

const uint8_t FRAME_MAGIC[4] = {0x28, 0xB5, 0x2F, 0xFD};
const size_t MAX_BLOCK_SIZE = 128 * 1024;
const uint8_t BLOCK_RAW = 0;
const uint8_t BLOCK_RLE = 1;
// Window log 17 (exponent 7): a window of one full block. The packer's
// window log 27 costs the sanitizers a 128 MiB allocation per input.
const uint8_t MEDIUM_WINDOW_DESCRIPTOR = 7 << 3;

void put_le(std::vector<uint8_t>* out, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; i++) out->push_back((uint8_t)(value >> (8 * i)));
}

// Frame header; returns the largest block size the window allows.
size_t put_frame_header(std::vector<uint8_t>* out, FrameHeader header, uint64_t content_size)
{
    out->insert(out->end(), FRAME_MAGIC, FRAME_MAGIC + 4);
    switch (header) {
    case HEADER_SMALL_WINDOW:
        out->push_back(0x00);
        out->push_back(0x00);  // exponent 0: window log 10
        return 1024;
    case HEADER_SINGLE_SEGMENT:
        out->push_back(0x80 | 0x20);  // 4-byte content size, single segment
        put_le(out, content_size, 4);
        return content_size < MAX_BLOCK_SIZE ? (size_t)content_size : MAX_BLOCK_SIZE;
    case HEADER_MEDIUM_WINDOW:
        out->push_back(0x00);
        out->push_back(MEDIUM_WINDOW_DESCRIPTOR);
        return MAX_BLOCK_SIZE;
    case HEADER_CHECKSUM:
        out->push_back(0x04);
        out->push_back(MEDIUM_WINDOW_DESCRIPTOR);
        return MAX_BLOCK_SIZE;
    case HEADER_WINDOW_TOO_LARGE:
        out->push_back(0x00);
        out->push_back(0x90);  // exponent 18: window log 28
        return MAX_BLOCK_SIZE;
    default:
        out->push_back(0x00);
        out->push_back(PAYLOAD_WINDOW_DESCRIPTOR);
        return MAX_BLOCK_SIZE;
    }
}

void put_block_header(std::vector<uint8_t>* out, bool last, uint8_t type, size_t size)
{
    put_le(out, (uint32_t)(last ? 1 : 0) | ((uint32_t)type << 1) | ((uint32_t)size << 3), 3);
}

// Next block length from xorshift32: mostly small and odd, sometimes the
// largest block, sometimes nothing at all.
size_t next_block_length(uint32_t* state, size_t largest)
{
    static const size_t LENGTHS[] = {0, 1, 2, 3, 7, 64, 1000, 4095, 32768, 65537, 131071, 131072};
    uint32_t x = *state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    *state = x;
    size_t length = LENGTHS[x % (sizeof(LENGTHS) / sizeof(LENGTHS[0]))];
    return length < largest ? length : largest;
}

bool is_run(const uint8_t* data, size_t length)
{
    if (length < 2) return false;
    for (size_t i = 1; i < length; i++) {
        if (data[i] != data[0]) return false;
    }
    return true;
}

void put_blocks(std::vector<uint8_t>* out, const std::vector<uint8_t>& content, size_t largest, uint32_t seed)
{
    uint32_t state = seed != 0 ? seed : 1;
    size_t at = 0;
    for (;;) {
        size_t length = next_block_length(&state, largest);
        if (length > content.size() - at) length = content.size() - at;
        bool last = at + length == content.size();
        const uint8_t* data = content.data() + at;
        if (is_run(data, length)) {
            put_block_header(out, last, BLOCK_RLE, length);
            out->push_back(data[0]);
        } else {
            put_block_header(out, last, BLOCK_RAW, length);
            out->insert(out->end(), data, data + length);
        }
        at += length;
        if (last) return;
    }
}

}  // namespace

bool header_is_refused(FrameHeader header)
{
    return header == HEADER_WINDOW_TOO_LARGE;
}

std::vector<uint8_t> build_blob(const std::vector<uint8_t>& content, FrameHeader header, uint32_t seed)
{
    const char* magic = PAYLOAD_MAGIC;
    std::vector<uint8_t> blob(magic, magic + PAYLOAD_MAGIC_SIZE);
    size_t largest = put_frame_header(&blob, header, content.size());
    if (largest == 0) largest = 1;
    put_blocks(&blob, content, largest, seed);
    if (header == HEADER_CHECKSUM) put_le(&blob, ZSTD_XXH64(content.data(), content.size(), 0) & 0xFFFFFFFFu, 4);
    put_le(&blob, 0, PAYLOAD_FILLER_SIZE);
    put_le(&blob, blob.size(), PAYLOAD_TRAILER_SIZE);
    return blob;
}
